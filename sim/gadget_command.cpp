// korvel-sim gadget: the FunctionFS endpoints served by the FT232R model and the devices.
//
// Three threads: this one takes the control requests (ep0) and moves the simulated line on;
// one reads the host's bulk OUT packets onto the line; one writes the chip's IN packets, which
// blocks until the host asks for them. The model and the line are under one lock.
#include "sim/gadget_command.h"

#include <endian.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <thread>

#include "command_line/command_line.h"
#include "sim/ft232r_chip.h"
#include "sim/pty_server.h"
#include "sim/usb_gadget.h"

namespace korvel::sim {
namespace {

constexpr std::uint64_t kLongestWaitNs = 50 * kNsPerMs;
// The FT232R's transmit buffer: the host's bytes beyond it wait in the host until the chip
// has sent enough of them onto the line.
constexpr std::size_t kTransmitBuffer = 128;
// One full-speed packet a read: FunctionFS ends a read at a short packet or once the read is
// full, so a longer read would hold a whole packet back until the host sends more. At high
// speed FunctionFS reads whole packets and keeps what is left for the next read.
constexpr std::size_t kOutRead = 64;
// The host's driver asks for IN packets all the while the port is open, and for none while it
// is closed (a close need not change DTR): an IN packet it has left waiting this long tells
// that the port was closed.
constexpr std::uint64_t kPortClosedAfterNs = 200 * kNsPerMs;

using Clock = std::chrono::steady_clock;

void WakeThread(int) {}

timespec Timespec(std::uint64_t ns) {
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

bool ValidSerial(const std::string& serial) {
  return !serial.empty() && serial.size() <= ft232r::kMaxSerialLength &&
         std::all_of(serial.begin(), serial.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '-' || c == '_';
         });
}

class GadgetServer {
 public:
  GadgetServer(const GadgetCommandOptions& options, std::ostream& out)
      : options_(options),
        out_(out),
        start_(Clock::now()),
        chip_(options.serial),
        bench_(options.serve,
               [this](std::uint64_t nowNs, const std::string& what) { Event(nowNs, what); }) {}

  int Run(std::ostream& err) {
    const sigset_t waitMask = CatchStopSignalsInWaits();
    struct sigaction wake {};
    wake.sa_handler = WakeThread;  // no SA_RESTART: a blocked endpoint call returns EINTR
    sigemptyset(&wake.sa_mask);
    ::sigaction(SIGUSR1, &wake, nullptr);
    wakeup_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    std::string error;
    if (!gadget_.Create(options_.serial, options_.udc, &error)) {
      err << "korvel-sim: " << error << std::endl;
      return 1;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chip_.UsbReset(0);
    }
    std::thread in([this] { WriteInPackets(); });
    std::thread out([this] { ReadOutPackets(); });
    // The endpoint threads wait for the host until the end, bound or not.
    const bool bound = gadget_.Bind(&error);
    if (bound) {
      Event(NowNs(), "bound to " + gadget_.Udc() + " as " + options_.serial);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bench_.Start(NowNs());
      }
      Serve(waitMask);
    }
    gadget_.Unbind();
    StopThreads(in, out);
    gadget_.Remove();
    ::close(wakeup_);
    if (!bound) {
      err << "korvel-sim: " << error << std::endl;
      return 1;
    }
    Event(NowNs(), "the host took " + std::to_string(inPackets_) + " IN packets, " +
                       std::to_string(statusOnlyPackets_) + " of them status only");
    Event(NowNs(), "unbound");
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << FormatServeSummary(bench_.Report(NowNs())) << std::endl;
    return 0;
  }

 private:
  std::uint64_t NowNs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count());
  }
  Clock::time_point At(SimTime ns) const { return start_ + std::chrono::nanoseconds(ns); }

  void Event(std::uint64_t nowNs, const std::string& what) {
    std::lock_guard<std::mutex> lock(outMutex_);
    out_ << '[' << nowNs / kNsPerMs << "] " << what << std::endl;
  }

  void Serve(const sigset_t& waitMask) {
    while (!StopRequested()) {
      const std::uint64_t now = NowNs();
      if (options_.serve.maxMs != 0 && now >= options_.serve.maxMs * kNsPerMs) return;
      std::uint64_t wake = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        Pass(now);
        const std::uint64_t waitingSince = inWaitingSince_;
        if (portOpen_ && waitingSince != 0 && now > waitingSince + kPortClosedAfterNs) {
          portOpen_ = false;
          Event(now, "port closed");
          bench_.PortClosed(now);
        }
        if (bench_.AdapterUnplugDue()) {
          gadget_.Unbind();
          Event(now,
                "unplugged at request " + std::to_string(options_.serve.unplugAdapterAtRequest));
          return;
        }
        wake = bench_.NextWakeNs(now, kLongestWaitNs);
      }
      pollfd fds[2] = {{gadget_.Control(), POLLIN, 0}, {wakeup_, POLLIN, 0}};
      const timespec timeout = Timespec(wake - now);
      if (::ppoll(fds, 2, &timeout, &waitMask) <= 0) continue;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        if (::read(wakeup_, &count, sizeof count) < 0) count = 0;
      }
      if (fds[0].revents & POLLIN) ControlEvent();
    }
  }

  // Under the lock: the line moved on to `now`, the device's bytes into the chip.
  void Pass(std::uint64_t now) {
    std::vector<std::uint8_t> toPc;
    bench_.Pass(now, &toPc);
    if (!toPc.empty()) {
      chip_.Receive(toPc.data(), toPc.size());
      bench_.DeliveredToPc(toPc.size());
    }
    chip_.SetTransmitBacklog(bench_.BytesInFlight());
    moved_.notify_all();
  }

  void ControlEvent() {
    usb_functionfs_event event{};
    if (::read(gadget_.Control(), &event, sizeof event) != sizeof event) return;
    const std::uint64_t now = NowNs();
    if (event.type == FUNCTIONFS_SETUP) {
      Setup(event.u.setup, now);
    } else if (event.type == FUNCTIONFS_ENABLE) {
      Event(now, "configured by the host");
      std::lock_guard<std::mutex> lock(mutex_);
      chip_.UsbReset(now);
      Changes();
    } else if (event.type == FUNCTIONFS_DISABLE) {
      Event(now, "deconfigured");
    }
  }

  void Setup(const usb_ctrlrequest& setup, std::uint64_t now) {
    ControlRequest request;
    request.requestType = setup.bRequestType;
    request.request = setup.bRequest;
    request.value = le16toh(setup.wValue);
    request.index = le16toh(setup.wIndex);
    request.length = le16toh(setup.wLength);
    ControlReply reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Pass(now);
      reply = chip_.Control(request, now);
      Changes();
    }
    // The data or status stage, outside the lock: it waits for the host. A stall is a data
    // stage in the wrong direction, which FunctionFS answers with one.
    const int ep0 = gadget_.Control();
    const bool in = request.requestType & USB_DIR_IN;
    std::uint8_t data[256];
    ssize_t done = 0;
    if (reply.stall) {
      done = in ? ::read(ep0, data, 0) : ::write(ep0, data, 0);
    } else if (in) {
      done = ::write(ep0, reply.data.data(), reply.data.size());
    } else {
      done = ::read(ep0, data, std::min<std::size_t>(request.length, sizeof data));
    }
    static_cast<void>(done);  // a transfer the host gave up on needs nothing more
  }

  // Under the lock: what the host set, told and passed on to the line.
  void Changes() {
    for (const ChipChange& change : chip_.TakeChanges()) {
      switch (change.kind) {
        case ChipChange::Kind::Baud:
          Event(change.at, "baud " + std::to_string(change.value));
          break;
        case ChipChange::Kind::LatencyTimer:
          Event(change.at, "latency timer " + std::to_string(change.value) + " ms");
          break;
        case ChipChange::Kind::EventChar:
          Event(change.at, "event character " + std::to_string(change.value) +
                               (change.enabled ? " on" : " off"));
          break;
        case ChipChange::Kind::BreakOn:
          break;
        case ChipChange::Kind::BreakOff:
          bench_.Break(change.start, change.at);
          Event(change.at,
                "break " + std::to_string((change.at - change.start + kNsPerMs / 2) / kNsPerMs) +
                    " ms");
          break;
        case ChipChange::Kind::Dtr:
          Event(change.at, change.enabled ? "DTR on" : "DTR off");
          break;
      }
    }
    moved_.notify_all();
  }

  void WriteInPackets() {
    while (!stopping_) {
      std::optional<InPacket> packet;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_ && !(packet = chip_.TakePacket(NowNs()))) {
          moved_.wait_until(lock, At(chip_.NextPacketDue()));
        }
      }
      if (!packet) break;
      inWaitingSince_ = NowNs();
      const ssize_t written = ::write(gadget_.BulkIn(), packet->bytes.data(), packet->bytes.size());
      inWaitingSince_ = 0;
      // Lost when the host resets the bus or lets go meanwhile, as in the chip.
      if (written < 0) {
        if (errno != EINTR) PauseAfterFailure();
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ++inPackets_;
      if (packet->StatusOnly()) ++statusOnlyPackets_;
      if (!portOpen_) {
        portOpen_ = true;
        Event(NowNs(), "port opened");
      }
    }
    inDone_ = true;
  }

  void ReadOutPackets() {
    std::uint8_t bytes[kOutRead];
    while (!stopping_) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::size_t room = kTransmitBuffer - kOutRead;
        while (!stopping_ && bench_.TimeInFlightDropsTo(room) > NowNs()) {
          moved_.wait_until(lock, At(bench_.TimeInFlightDropsTo(room)));
        }
      }
      const ssize_t count = ::read(gadget_.BulkOut(), bytes, sizeof bytes);
      if (count < 0) {
        if (errno != EINTR) PauseAfterFailure();
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t now = NowNs();
        Pass(now);
        bench_.FromPc(bytes, static_cast<std::size_t>(count), now);
        chip_.SetTransmitBacklog(bench_.BytesInFlight());
      }
      const std::uint64_t one = 1;
      if (::write(wakeup_, &one, sizeof one) < 0) continue;
    }
    outDone_ = true;
  }

  // An endpoint call fails when the host lets go of the device; the next one waits until the
  // host configures it again. The pause keeps an endpoint that keeps failing from spinning.
  void PauseAfterFailure() {
    std::unique_lock<std::mutex> lock(mutex_);
    moved_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stopping_.load(); });
  }

  void StopThreads(std::thread& in, std::thread& out) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      moved_.notify_all();
    }
    // A signal ends a blocked endpoint call; it may come just before the call, so again
    // until the thread is done.
    while (!inDone_ || !outDone_) {
      if (!inDone_) ::pthread_kill(in.native_handle(), SIGUSR1);
      if (!outDone_) ::pthread_kill(out.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    in.join();
    out.join();
  }

  const GadgetCommandOptions& options_;
  std::ostream& out_;
  const Clock::time_point start_;
  UsbGadget gadget_;
  int wakeup_ = -1;  // the OUT thread tells the control thread that the line has work
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> inDone_ = false;
  std::atomic<bool> outDone_ = false;
  std::atomic<std::uint64_t> inWaitingSince_ = 0;  // when the IN packet now written was; 0 none

  std::mutex outMutex_;  // the lines on `out_`
  std::mutex mutex_;     // the chip and the bench
  std::condition_variable moved_;
  Ft232rChip chip_;
  DeviceBench bench_;
  bool portOpen_ = false;
  std::uint64_t inPackets_ = 0;
  std::uint64_t statusOnlyPackets_ = 0;
};

}  // namespace

int GadgetCommand(const GadgetCommandOptions& options, std::ostream& out, std::ostream& err) {
  GadgetServer server(options, out);
  return server.Run(err);
}

void AddGadgetOptions(CLI::App* command, GadgetCommandOptions* options) {
  options->serial = "KV" + std::to_string(::getpid() % 1000000);
  SetUpCommandLine(
      command,
      "korvel-sim gadget [--device DEVICE]... [--serial SERIAL] [--udc NAME]\n"
      "                         [--unplug-at-request N] [--max-ms N]",
      "The simulated device behind a simulated FT232R that this machine's USB device\n"
      "controller presents to the host it is plugged into, as a real one: VID 0403, PID 6001,\n"
      "\"FT232R USB UART\". Linux only, as root, with configfs, libcomposite and usb_f_fs.\n"
      "Serves until Ctrl-C, SIGTERM, SIGHUP or --max-ms, then takes the gadget down and ends\n"
      "with a summary: the flash check per device.\n");
  AddDeviceOptions(command, &options->serve.devices);
  command
      ->add_option("--serial", options->serial,
                   "the adapter's serial number (KV<pid>): letters, digits,\n"
                   "- and _, at most 29")
      ->type_name("SERIAL")
      ->check([](const std::string& serial) {
        return ValidSerial(serial) ? std::string()
                                   : "letters, digits, - and _ only, 1 to 29 of them";
      });
  command
      ->add_option("--udc", options->udc,
                   "the USB device controller (/sys/class/udc) to use;\n"
                   "the first one no gadget uses by default")
      ->type_name("NAME")
      ->check(NotEmpty());
  command
      ->add_option("--unplug-at-request", options->serve.unplugAdapterAtRequest,
                   "unplug the adapter from the host (unbind the gadget)\n"
                   "once the device in use has heard N requests, and end")
      ->type_name("N")
      ->transform(WholeNumber(0, UINT32_MAX));
  command->add_option("--max-ms", options->serve.maxMs, "stop after N ms")
      ->type_name("N")
      ->transform(WholeNumber(1, UINT32_MAX));
}

}  // namespace korvel::sim
