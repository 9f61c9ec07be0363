#include "adapter/linux/linux_serial_driver.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "adapter/descriptor_text.h"
#include "status/repeated_errors.h"

namespace korvel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// From the vendor's programmer's guide: device types, and the line settings beyond those
// d2xx.h names.
constexpr FT_DEVICE kTypeUnknown = 3;
struct ChipType {
  std::uint16_t bcdHigh;  // bcdDevice >> 8
  FT_DEVICE type;
};
constexpr ChipType kChipTypes[] = {
    {0x02, 1 /* AM */},    {0x04, 0 /* BM */},    {0x05, 4 /* 2232C */}, {0x06, FT_DEVICE_232R},
    {0x07, 6 /* 2232H */}, {0x08, 7 /* 4232H */}, {0x09, 8 /* 232H */},  {0x10, 9 /* X series */},
};
constexpr std::uint8_t kBits7 = 7;
constexpr std::uint8_t kStopBits2 = 2;
constexpr std::uint8_t kParityOdd = 1;
constexpr std::uint8_t kParityEven = 2;

constexpr std::size_t kSerialNumberSize = 16;
constexpr std::size_t kDescriptionSize = 64;

// A write that has not drained this long after its bytes should have left is given up on:
// the bytes are with the kernel and the caller must not hang on a stuck line.
constexpr auto kDrainGrace = std::chrono::milliseconds(1000);
// The FT232R's transmit buffer: the vendor's write returns once what is left fits it.
constexpr std::uint32_t kTransmitBufferBytes = 128;

// A wait for the line looks for a hang-up at least this often: the kernel's hang-up of a
// USB adapter wakes those who wait to read or write, and a poll that waits for nothing but
// the hang-up is not sure to be among them.
constexpr auto kHangUpCheck = std::chrono::milliseconds(10);
// How long a status call's answer stands for a look at whether the tty has hung up.
constexpr auto kFreshAnswer = std::chrono::milliseconds(1);
// How long a listing of the ports stands when no news of them came.
constexpr auto kListingStands = std::chrono::seconds(1);
// The shortest look again for bytes lacking on a tty whose speed is not known.
constexpr auto kShortestNap = std::chrono::microseconds(100);

timespec Timespec(std::chrono::nanoseconds time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((time - seconds).count())};
}

bool IsGoneError(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

// The key is the device's bytes as a list record holds them, cut to its field, as the
// vendor's library takes them; the FT_ calls make them printable.
bool IsOpenedBy(const SysfsSerialPort& port, const char* key, std::uint32_t flags) {
  if (flags == FT_OPEN_BY_DESCRIPTION) return port.product.substr(0, kDescriptionSize - 1) == key;
  if (flags == FT_OPEN_BY_SERIAL_NUMBER) {
    return port.serialNumber.substr(0, kSerialNumberSize - 1) == key;
  }
  return false;
}

void CopyText(const std::string& text, char* out, std::size_t size) {
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

void FillNode(const SysfsSerialPort& port, FT_DEVICE_LIST_INFO_NODE* node) {
  *node = {};
  node->Type = FtdiDeviceType(port.bcdDevice);
  node->ID = static_cast<std::uint32_t>(port.vendorId) << 16 | port.productId;
  CopyText(port.serialNumber, node->SerialNumber, sizeof node->SerialNumber);
  CopyText(port.product, node->Description, sizeof node->Description);
}

struct BaudSpeed {
  std::uint32_t baud;
  speed_t speed;
};
constexpr BaudSpeed kBaudSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// B0 for a rate termios has no constant for.
speed_t TermiosSpeed(std::uint32_t baudRate) {
  for (const BaudSpeed& entry : kBaudSpeeds) {
    if (entry.baud == baudRate) return entry.speed;
  }
  return B0;
}

std::uint32_t BaudOf(speed_t speed) {
  for (const BaudSpeed& entry : kBaudSpeeds) {
    if (entry.speed == speed) return entry.baud;
  }
  return 0;
}

// Start bit, data bits, parity bit and stop bits of one character; the port is set to 7 or 8
// data bits from its open on.
int BitsPerCharacter(const termios& settings) {
  const int dataBits = (settings.c_cflag & CSIZE) == CS7 ? 7 : 8;
  return 1 + dataBits + ((settings.c_cflag & PARENB) ? 1 : 0) +
         ((settings.c_cflag & CSTOPB) ? 2 : 1);
}

// Writes a sysfs attribute; false when the kernel refuses (most often: it needs root).
bool WriteAttribute(const std::string& file, unsigned value) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%u", value);
  const bool written = ::write(fd, text, length) == length;
  return ::close(fd) == 0 && written;
}

bool ReadAttribute(const std::string& file, unsigned* value) {
  std::ifstream in(file);
  return static_cast<bool>(in >> *value);
}

bool Exists(const std::string& file) {
  return ::access(file.c_str(), F_OK) == 0;
}

// Closes an adapter's tty after ending its exclusive mode: a tty whose other side stays open
// (a pseudo-terminal, as korvel-sim serves) keeps TIOCEXCL past the close, and every later
// open but root's would be refused. The lock ends with the close.
void Release(int fd) {
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

// The errno of an open or set-up of a node that is there and no tty: it never will be one.
bool IsNoTtyError(int error) {
  return error == ENOTTY || error == EISDIR || error == EINVAL;
}

// The line that tells why `node` cannot be used, from the errno of its open or set-up, with
// the way out. The node's name comes from the operator, its group from the machine.
std::string OpenFailureLine(const std::string& node, int error) {
  const std::string shown = PrintableDescriptorText(node);
  if (error == ENOENT) return "cannot open " + shown + ": no such file; waiting for it to appear";
  if (IsNoTtyError(error)) {
    return "cannot use " + shown + ": not a tty; name a serial port such as /dev/ttyUSB0";
  }
  if (error != EACCES && error != EPERM) {
    return "cannot open " + shown + ": " + std::strerror(error);
  }
  struct stat status {};
  const group* owner = ::stat(node.c_str(), &status) == 0 && status.st_gid != 0
                           ? ::getgrgid(status.st_gid)
                           : nullptr;
  const std::string join =
      owner != nullptr
          ? "join group " + PrintableDescriptorText(owner->gr_name) + " (sudo usermod -aG " +
                PrintableDescriptorText(owner->gr_name) + " $USER, then log in again) or "
          : "";
  return "cannot open " + shown + ": permission denied; " + join +
         "install the udev rule 70-korvel-ft232r.rules and plug the adapter in again";
}

// Whether the tty opened as `device` is the one sysfs shows as `listed` now: that tty, on the
// USB device at the same place with the same serial number, with that device number. Between
// the listing and the open the adapter may have been pulled and another given its tty. An
// open tty keeps its number until closed, so a tty shown so after the open was it at the open.
bool IsListedNow(const SysfsRoots& roots, const SysfsSerialPort& listed, dev_t device) {
  const std::optional<SysfsSerialPort> now = FtdiPortOfTty(roots, listed.name);
  return now && now->device != 0 && now->device == device && now->usbPath == listed.usbPath &&
         now->serialNumber == listed.serialNumber;
}

}  // namespace

FT_DEVICE FtdiDeviceType(std::uint16_t bcdDevice) {
  for (const ChipType& chip : kChipTypes) {
    if (chip.bcdHigh == bcdDevice >> 8) return chip.type;
  }
  return kTypeUnknown;
}

struct LinuxSerialDriver::Port {
  int fd = -1;
  dev_t device = 0;
  bool inSysfs = false;  // an ftdi_sio port, with the attributes below
  SysfsSerialPort sysfs;
  std::string usbSerial;  // of a port given by its node that is another USB tty
  bool gone = false;
  // When the bytes written so far will have left at the line's speed: the kernel cannot
  // tell this for every tty (a pseudo-terminal reports an empty output queue at once).
  SteadyClock::time_point wireFreeAt{};
  // When a status call last found the tty there: a hung-up tty answers it with EIO.
  SteadyClock::time_point answeredAt{};
  // When a wait for bytes last ended at its deadline with none come; cleared by a write,
  // whose copy comes back on an echoing line.
  std::optional<SteadyClock::time_point> quietAt;
  std::chrono::nanoseconds characterTime{};

  // A failed call tells whether the adapter went away; from then on every call fails.
  FT_STATUS Failed(int error) {
    if (IsGoneError(error)) gone = true;
    return FT_IO_ERROR;
  }
  // Waits up to `time` for the tty to hang up; FT_OK when it has not. Rounded up to whole
  // milliseconds, so that a wait for the line never ends before the bytes can have left.
  FT_STATUS AwaitHangUp(std::chrono::nanoseconds time) {
    return Await(0, std::chrono::ceil<std::chrono::milliseconds>(time));
  }
  // Waits up to `time` for `events` on the tty, or for it to hang up; FT_OK when it has not.
  // `happened`, when given, tells whether one of `events` ended the wait.
  FT_STATUS Await(short events, std::chrono::nanoseconds time, bool* happened = nullptr) {
    pollfd state{fd, events, 0};  // a hang-up and an error are reported unasked
    const timespec timeout = Timespec(std::max(time, std::chrono::nanoseconds::zero()));
    if (::ppoll(&state, 1, &timeout, nullptr) < 0) {
      if (errno != EINTR) return Failed(errno);
      state.revents = events;  // interrupted: as if they had come, for the caller to look
    }
    if (state.revents & (POLLHUP | POLLERR | POLLNVAL)) return Failed(EIO);
    if (happened != nullptr) *happened = (state.revents & events) != 0;
    return FT_OK;
  }
  // The bytes written that the line's speed says are still on their way.
  std::uint32_t BytesOnTheWire(SteadyClock::time_point now) const {
    if (characterTime.count() == 0 || wireFreeAt <= now) return 0;
    return static_cast<std::uint32_t>(
        (wireFreeAt - now + characterTime - std::chrono::nanoseconds(1)) / characterTime);
  }
  bool Configure(const termios& settings) {
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) return false;
    const std::uint32_t baud = BaudOf(cfgetospeed(&settings));
    if (baud != 0) {
      characterTime = std::chrono::nanoseconds(1'000'000'000LL * BitsPerCharacter(settings) / baud);
    }
    return true;
  }
  std::string Attribute(const char* name) const { return sysfs.portDir + "/" + name; }
};

LinuxSerialDriver::LinuxSerialDriver(SysfsRoots roots, std::string portOverride,
                                     std::string usbPath)
    : roots_(std::move(roots)),
      portOverride_(std::move(portOverride)),
      usbPath_(std::move(usbPath)) {}

LinuxSerialDriver::~LinuxSerialDriver() {
  for (const auto& port : open_) Release(port->fd);
}

LinuxSerialDriver::Port* LinuxSerialDriver::Find(FT_HANDLE handle) const {
  for (const auto& port : open_) {
    if (port.get() == handle) return port->gone ? nullptr : port.get();
  }
  return nullptr;
}

bool LinuxSerialDriver::IsOpen(dev_t device) const {
  return std::any_of(open_.begin(), open_.end(),
                     [device](const auto& port) { return port->device == device; });
}

void LinuxSerialDriver::WatchPorts(std::unique_ptr<PortMonitor> monitor) {
  monitor_ = std::move(monitor);
  ports_.reset();
}

const std::optional<std::vector<SysfsSerialPort>>& LinuxSerialDriver::CurrentPorts() {
  const SteadyClock::time_point now = SteadyClock::now();
  const bool stands = monitor_ != nullptr && ports_ && now - portsListedAt_ < kListingStands &&
                      !monitor_->WaitForChange(0);
  if (!stands) {
    ports_ = ListFtdiPorts(roots_);
    portsListedAt_ = now;
  }
  return ports_;
}

FT_STATUS LinuxSerialDriver::CreateDeviceInfoList(std::uint32_t* numDevs) {
  auto ports = CurrentPorts();
  // A port given by its node is opened without the listing, which need not be readable
  // (a container without sysfs).
  if (!ports && portOverride_.empty()) return FT_OTHER_ERROR;
  if (!ports) ports.emplace();
  listed_ = std::move(*ports);
  *numDevs = static_cast<std::uint32_t>(listed_.size());
  return FT_OK;
}

FT_STATUS LinuxSerialDriver::GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list,
                                               std::uint32_t* numDevs) {
  const std::size_t count = std::min<std::size_t>(listed_.size(), *numDevs);
  for (std::size_t i = 0; i < count; ++i) FillNode(listed_[i], &list[i]);
  *numDevs = static_cast<std::uint32_t>(count);
  return FT_OK;
}

FT_STATUS LinuxSerialDriver::Open(const std::string& node, const SysfsSerialPort* sysfsPort,
                                  FT_HANDLE* handle, int* failure) {
  // No controlling terminal: a tty opened by a program without one would otherwise become
  // its terminal. Non-blocking: neither the open nor any later read waits for the line.
  const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) return FT_DEVICE_NOT_OPENED;  // another's TIOCEXCL
    *failure = errno;
    return errno == ENOENT ? FT_DEVICE_NOT_FOUND : FT_OTHER_ERROR;
  }
  // One handle per adapter, as with the vendor's library. The lock keeps out every other
  // program that locks, root's too, and is taken before anything of the port is changed:
  // a port another program holds is left as it is. TIOCEXCL keeps out the programs that do
  // not lock (all but root's).
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return FT_DEVICE_NOT_OPENED;
  }
  // Another adapter's tty is left before anything of it is changed: to the caller the
  // adapter listed is not there.
  if (sysfsPort != nullptr && !IsListedNow(roots_, *sysfsPort, status.st_rdev)) {
    ::close(fd);
    return FT_DEVICE_NOT_FOUND;
  }
  if (IsOpen(status.st_rdev) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return FT_DEVICE_NOT_OPENED;
  }
  termios settings{};
  if (!S_ISCHR(status.st_mode) || ::ioctl(fd, TIOCEXCL) != 0) {
    *failure = S_ISCHR(status.st_mode) ? errno : ENOTTY;
    ::close(fd);
    return FT_OTHER_ERROR;
  }
  if (::tcgetattr(fd, &settings) != 0) {
    *failure = errno;
    Release(fd);
    return FT_OTHER_ERROR;
  }
  auto port = std::make_unique<Port>();
  port->fd = fd;
  port->device = status.st_rdev;
  if (sysfsPort != nullptr) {
    port->inSysfs = true;
    port->sysfs = *sysfsPort;
  }
  // Raw bytes both ways, reads that return at once, and no modem lines to wait for.
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  // Without HUPCL the close leaves DTR and RTS up, as the vendor's library does: their drop
  // would reset a board that wires them to its reset or boot pin between sessions.
  settings.c_cflag &= ~HUPCL;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (!port->Configure(settings)) {
    Release(fd);
    return FT_OTHER_ERROR;
  }
  *handle = port.get();
  open_.push_back(std::move(port));
  return FT_OK;
}

std::string LinuxSerialDriver::NeverAnAdapter() {
  if (portOverride_.empty()) return "";
  // Tried as OpenEx tries it, so that it tells what the wait would say.
  SysfsSerialPort sysfsPort;
  const bool inSysfs = FindFtdiPortOfNode(roots_, portOverride_, &sysfsPort);
  FT_HANDLE handle = nullptr;
  int failure = 0;
  if (Open(portOverride_, inSysfs ? &sysfsPort : nullptr, &handle, &failure) == FT_OK) {
    Close(handle);
  }
  return IsNoTtyError(failure) ? OpenFailureLine(portOverride_, failure) : "";
}

FT_STATUS LinuxSerialDriver::OpenEx(void* arg, std::uint32_t flags, FT_HANDLE* handle) {
  // The first port whose open failed for a reason the operator can mend, and why.
  int failure = 0;
  std::string failedNode;
  FT_STATUS status = FT_DEVICE_NOT_FOUND;
  if (!portOverride_.empty()) {
    SysfsSerialPort sysfsPort;
    const bool inSysfs = FindFtdiPortOfNode(roots_, portOverride_, &sysfsPort);
    status = Open(portOverride_, inSysfs ? &sysfsPort : nullptr, handle, &failure);
    failedNode = portOverride_;
    if (status == FT_OK && !inSysfs) {
      open_.back()->usbSerial = UsbSerialOfNode(roots_, portOverride_);
    }
  } else if (const auto& ports = CurrentPorts()) {
    const char* key = static_cast<const char*>(arg);
    for (const SysfsSerialPort& port : *ports) {
      if (!IsOpenedBy(port, key, flags)) continue;
      if (!usbPath_.empty() && port.usbPath != usbPath_) continue;
      int portFailure = 0;
      status = Open(port.devicePath, &port, handle, &portFailure);
      if (status == FT_OK) break;
      if (portFailure != 0 && failure == 0) {
        failure = portFailure;
        failedNode = port.devicePath;
      }
    }
  }
  if (status != FT_OK && failure != 0) SayError(OpenFailureLine(failedNode, failure).c_str());
  return status;
}

FT_STATUS LinuxSerialDriver::SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl,
                                            std::uint8_t, std::uint8_t) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  if (flowControl != FT_FLOW_NONE) return FT_INVALID_PARAMETER;
  termios settings{};
  if (::tcgetattr(port->fd, &settings) != 0) return port->Failed(errno);
  settings.c_cflag &= ~CRTSCTS;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  return port->Configure(settings) ? FT_OK : port->Failed(errno);
}

FT_STATUS LinuxSerialDriver::SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                                    std::uint8_t stopBits, std::uint8_t parity) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  if ((wordLength != kBits7 && wordLength != FT_BITS_8) ||
      (stopBits != FT_STOP_BITS_1 && stopBits != kStopBits2) ||
      (parity != FT_PARITY_NONE && parity != kParityOdd && parity != kParityEven)) {
    return FT_INVALID_PARAMETER;
  }
  termios settings{};
  if (::tcgetattr(port->fd, &settings) != 0) return port->Failed(errno);
  settings.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
  settings.c_cflag |= wordLength == kBits7 ? CS7 : CS8;
  if (stopBits == kStopBits2) settings.c_cflag |= CSTOPB;
  if (parity == kParityOdd) settings.c_cflag |= PARENB | PARODD;
  if (parity == kParityEven) settings.c_cflag |= PARENB;
  return port->Configure(settings) ? FT_OK : port->Failed(errno);
}

FT_STATUS LinuxSerialDriver::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  const speed_t speed = TermiosSpeed(baudRate);
  if (speed == B0) return FT_INVALID_PARAMETER;
  termios settings{};
  if (::tcgetattr(port->fd, &settings) != 0) return port->Failed(errno);
  ::cfsetispeed(&settings, speed);
  ::cfsetospeed(&settings, speed);
  return port->Configure(settings) ? FT_OK : port->Failed(errno);
}

FT_STATUS LinuxSerialDriver::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  const std::string timer = port->inSysfs ? port->Attribute("latency_timer") : std::string();
  const bool hasTimer = !timer.empty() && Exists(timer);
  if (hasTimer) {
    unsigned current = 0;
    if (ReadAttribute(timer, &current) && current == milliseconds) return FT_OK;
    if (WriteAttribute(timer, milliseconds)) return FT_OK;
  }
  // Without root the attribute is read-only; the low-latency flag needs no privilege and
  // makes ftdi_sio set the chip's timer to 1 ms, which answers no later than asked for.
  serial_struct serial{};
  if (::ioctl(port->fd, TIOCGSERIAL, &serial) != 0) {
    if (IsGoneError(errno)) return port->Failed(errno);
    // A tty without serial settings and without a latency timer (a pseudo-terminal) holds
    // no received bytes back, so there is nothing to shorten.
    return hasTimer ? FT_OTHER_ERROR : FT_OK;
  }
  serial.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(port->fd, TIOCSSERIAL, &serial) != 0) return port->Failed(errno);
  return FT_OK;
}

FT_STATUS LinuxSerialDriver::SetChars(FT_HANDLE handle, std::uint8_t eventChar,
                                      std::uint8_t eventCharEnabled, std::uint8_t,
                                      std::uint8_t errorCharEnabled) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  // ftdi_sio never turns the error character on and offers no way to do so.
  if (errorCharEnabled != 0) return FT_OTHER_ERROR;
  const std::string attribute = port->inSysfs ? port->Attribute("event_char") : std::string();
  // Only an FTDI chip holds bytes back until its event character or timer; another tty has
  // no event character to set.
  if (attribute.empty() || !Exists(attribute)) return FT_OK;
  // ftdi_sio's event_char takes the character in bits 0-7 and the enable flag in bit 8.
  const unsigned value = eventChar | (eventCharEnabled != 0 ? 0x100u : 0u);
  return WriteAttribute(attribute, value) ? FT_OK : FT_OTHER_ERROR;
}

FT_STATUS LinuxSerialDriver::SetBreakOn(FT_HANDLE handle) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  return ::ioctl(port->fd, TIOCSBRK) == 0 ? FT_OK : port->Failed(errno);
}

FT_STATUS LinuxSerialDriver::SetBreakOff(FT_HANDLE handle) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  return ::ioctl(port->fd, TIOCCBRK) == 0 ? FT_OK : port->Failed(errno);
}

FT_STATUS LinuxSerialDriver::GetStatus(FT_HANDLE handle, std::uint32_t* rxQueue,
                                       std::uint32_t* txQueue, std::uint32_t* eventStatus) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  const SteadyClock::time_point now = SteadyClock::now();
  int received = 0;
  if (port->quietAt && now - *port->quietAt <= kFreshAnswer) {
    port->answeredAt = now;  // the wait looked for a hang-up too
  } else if (::ioctl(port->fd, FIONREAD, &received) != 0) {
    return port->Failed(errno);  // a hung-up tty answers this with EIO
  } else {
    port->answeredAt = SteadyClock::now();
  }
  port->quietAt.reset();
  *rxQueue = static_cast<std::uint32_t>(received);
  // Reckoned rather than asked of the kernel, which cannot tell it for every tty.
  *txQueue = port->BytesOnTheWire(port->answeredAt);
  *eventStatus = 0;
  return FT_OK;
}

// Wakes on the first byte; while more are lacking, sleeps the time the line needs to bring
// them: a look a byte would cost more system calls than the bytes are worth. A wait that
// ends at its deadline with nothing come stands for the status call just after it, so that
// a station probing for its device costs a write and this wait a probe.
FT_STATUS LinuxSerialDriver::AwaitReceived(FT_HANDLE handle, std::uint32_t bytes,
                                           std::uint32_t milliseconds) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  const SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::milliseconds(milliseconds);
  bool napped = false;
  for (;;) {
    if (!napped) {
      // Ends at once when bytes are queued already.
      bool arrived = false;
      if (const FT_STATUS status = port->Await(POLLIN, deadline - SteadyClock::now(), &arrived);
          status != FT_OK) {
        return status;
      }
      if (!arrived) {
        port->answeredAt = SteadyClock::now();
        port->quietAt = port->answeredAt;
        return FT_OK;
      }
    }
    int received = 0;
    if (::ioctl(port->fd, FIONREAD, &received) != 0) return port->Failed(errno);
    const SteadyClock::time_point now = SteadyClock::now();
    if (static_cast<std::uint32_t>(received) >= bytes || now >= deadline) return FT_OK;
    const std::uint32_t lacking = bytes - static_cast<std::uint32_t>(received);
    const auto lackingTime =
        std::max<std::chrono::nanoseconds>(port->characterTime * lacking, kShortestNap);
    if (const FT_STATUS status =
            port->Await(0, std::min<std::chrono::nanoseconds>(lackingTime, deadline - now));
        status != FT_OK) {
      return status;
    }
    napped = true;
  }
}

FT_STATUS LinuxSerialDriver::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                                  std::uint32_t* bytesReturned) {
  *bytesReturned = 0;
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  const ssize_t count = ::read(port->fd, buffer, bytesToRead);
  if (count >= 0) {
    // 0 is an empty queue here, even on a hung-up tty: the hang-up is told by the calls
    // that can tell it for sure.
    *bytesReturned = static_cast<std::uint32_t>(count);
    return FT_OK;
  }
  if (errno == EAGAIN || errno == EINTR) return FT_OK;
  return port->Failed(errno);
}

// The waits watch the tty rather than sleep: an adapter pulled mid-frame ends the write at
// once instead of after the frame's whole wire time. A write whose bytes fit at once asks the
// kernel nothing: only a frame that had to wait is checked against the kernel's own count.
FT_STATUS LinuxSerialDriver::WaitUntilHandedOver(Port& port) {
  const SteadyClock::time_point handedOver =
      port.wireFreeAt - port.characterTime * kTransmitBufferBytes;
  if (handedOver <= SteadyClock::now()) return FT_OK;
  const SteadyClock::time_point deadline = handedOver + kDrainGrace;
  for (;;) {
    const SteadyClock::time_point now = SteadyClock::now();
    std::chrono::nanoseconds wait = handedOver - now;
    if (wait <= std::chrono::nanoseconds::zero()) {
      int unsent = 0;
      if (::ioctl(port.fd, TIOCOUTQ, &unsent) != 0) return port.Failed(errno);
      if (unsent <= static_cast<int>(kTransmitBufferBytes) || now >= deadline) return FT_OK;
      wait = std::max<std::chrono::nanoseconds>(
          port.characterTime * (unsent - static_cast<int>(kTransmitBufferBytes)),
          std::chrono::milliseconds(1));
    }
    const FT_STATUS status =
        port.AwaitHangUp(std::min<std::chrono::nanoseconds>(wait, kHangUpCheck));
    if (status != FT_OK) return status;
  }
}

// Returns once what is left of the bytes fits the chip's transmit buffer, as the vendor's call
// does: the link code measures its echo and reply timeouts from the end of the write.
FT_STATUS LinuxSerialDriver::Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytesToWrite,
                                   std::uint32_t* bytesWritten) {
  *bytesWritten = 0;
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  port->quietAt.reset();
  const SteadyClock::time_point start = SteadyClock::now();
  port->wireFreeAt = std::max(port->wireFreeAt, start) + port->characterTime * bytesToWrite;
  const SteadyClock::time_point deadline = port->wireFreeAt + kDrainGrace;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (*bytesWritten < bytesToWrite) {
    const ssize_t count = ::write(port->fd, bytes + *bytesWritten, bytesToWrite - *bytesWritten);
    if (count > 0) {
      *bytesWritten += static_cast<std::uint32_t>(count);
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR) return port->Failed(errno);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return FT_IO_ERROR;
    pollfd ready{port->fd, POLLOUT, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return port->Failed(errno);
    }
    if (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) return port->Failed(EIO);
  }
  return WaitUntilHandedOver(*port);
}

FT_STATUS LinuxSerialDriver::GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, std::uint32_t* id,
                                           char* serialNumber, char* description, void*) {
  Port* port = Find(handle);
  if (port == nullptr) return FT_INVALID_HANDLE;
  // A status call that has just been answered tells as much as a look for the hang-up: a
  // station probing for its device makes one before each of these.
  if (SteadyClock::now() - port->answeredAt > kFreshAnswer) {
    if (const FT_STATUS status = port->AwaitHangUp({}); status != FT_OK) return status;
  }
  FT_DEVICE_LIST_INFO_NODE node{};
  if (port->inSysfs) FillNode(port->sysfs, &node);
  CopyText(port->inSysfs ? port->sysfs.serialNumber : port->usbSerial, node.SerialNumber,
           sizeof node.SerialNumber);
  if (type != nullptr) *type = port->inSysfs ? node.Type : kTypeUnknown;
  if (id != nullptr) *id = node.ID;
  if (serialNumber != nullptr) CopyText(node.SerialNumber, serialNumber, kSerialNumberSize);
  if (description != nullptr) CopyText(node.Description, description, kDescriptionSize);
  return FT_OK;
}

FT_STATUS LinuxSerialDriver::Close(FT_HANDLE handle) {
  const auto found = std::find_if(open_.begin(), open_.end(),
                                  [handle](const auto& port) { return port.get() == handle; });
  if (found == open_.end()) return FT_INVALID_HANDLE;
  Release((*found)->fd);
  open_.erase(found);
  return FT_OK;
}

int LinuxSerialDriver::CountSerialPorts() {
  return static_cast<int>(ListSerialDeviceNodes(roots_).size());
}

}  // namespace korvel
