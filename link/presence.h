// Finding out whether a device is connected and its bootloader answers.
#pragma once

namespace korvel {

void PurgeReceive();
// 0 when a presence reply came back within 20 ms of one probe, 1 otherwise.
int ProbeOnce();
// 0 after four presence replies within one 2.5 s attempt, 1 when it ran out or the adapter is lost.
int AwaitDevice();
// Runs at least one attempt; 0 when a device was detected, after the line below.
int SearchDevice(int attempts);
constexpr char kDeviceDetectedLine[] = "Device detected.";

}  // namespace korvel
