// Gives up on an ODBC call that outlives its deadline. The call cannot be interrupted on its
// own thread, so a thread of the watchdog's drops what the call waits on: on Linux the sockets
// the driver opened for the connection, which shutdown(2) wakes at once, as on a connection
// the server closed; where there are none (SQLite in the process) or they cannot be told
// (Windows), the statement through SQLCancel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace korvel::odbc {

class CallWatchdog {
 public:
  CallWatchdog();
  ~CallWatchdog();
  CallWatchdog(const CallWatchdog&) = delete;
  CallWatchdog& operator=(const CallWatchdog&) = delete;

  // Just before the connection is made, and once it is: its sockets are those opened between.
  // While it is being made, those opened since it began.
  void Connecting();
  void Connected();

  // A call begins that may take `patience` at most.
  void Arm(std::chrono::steady_clock::duration patience);
  // It ended: true when it outlived its deadline and was given up on.
  bool Disarm();

  // The statement to cancel while it lives: made after the statement, gone before it.
  class Cancelling {
   public:
    Cancelling(CallWatchdog& watchdog, void* statement);
    ~Cancelling();
    Cancelling(const Cancelling&) = delete;
    Cancelling& operator=(const Cancelling&) = delete;

   private:
    CallWatchdog& watchdog_;
  };

 private:
  struct Sockets;
  void Watch();
  void GiveUp();

  std::mutex guard_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool armed_ = false;
  bool fired_ = false;
  void* statement_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  const std::unique_ptr<Sockets> sockets_;
  std::thread thread_;
};

}  // namespace korvel::odbc
