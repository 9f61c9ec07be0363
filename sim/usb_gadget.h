// A USB device made by this machine's USB device controller (UDC): a configfs gadget with the
// FT232R's identity and one FunctionFS function, whose control requests and bulk endpoints are
// served by this process. Linux only, as root, with configfs, libcomposite and usb_f_fs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvel::sim {

class UsbGadget {
 public:
  UsbGadget() = default;
  // Unbinds and removes whatever is still there.
  ~UsbGadget();
  UsbGadget(const UsbGadget&) = delete;
  UsbGadget& operator=(const UsbGadget&) = delete;

  // Lays out the gadget "korvel-<serial>" in configfs, mounts its FunctionFS, writes the
  // descriptors and opens the endpoints, on the controller `udc` ("" the first one no gadget
  // uses). False with a one-line `error` naming the cause and the remedy; what was made is
  // taken down again.
  bool Create(const std::string& serial, const std::string& udc, std::string* error);
  // Attaches the gadget to its controller: the host sees the device plugged in. On failure
  // the gadget stays as it is, for Remove.
  bool Bind(std::string* error);
  // Detaches it: the host sees it unplugged. The endpoints stay open.
  void Unbind();
  // Unbinds, closes the endpoints and removes everything Create made.
  void Remove();

  const std::string& Udc() const { return udc_; }
  int Control() const { return ep0_; }  // FunctionFS events and the control data stages
  int BulkIn() const { return in_; }
  int BulkOut() const { return out_; }

 private:
  bool Fail(std::string* error, const std::string& what);
  bool MakeDirectory(const std::filesystem::path& path, std::string* error);

  std::filesystem::path gadget_;             // in configfs; empty until made
  std::vector<std::filesystem::path> made_;  // directories and the link, in the order made
  std::filesystem::path mount_;              // the FunctionFS mount; empty when not mounted
  std::string udc_;
  bool bound_ = false;
  int ep0_ = -1;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace korvel::sim
