// A long network path on loopback, for benchmarks: while it is on, every datagram a UdpSocket of
// this process sends waits a fixed delay before it leaves (in the order it was sent), and a
// share of them is dropped, as a lossy wide-area path would (which ones differs from process to
// process and run to run). A send still reports the full
// length at once; a datagram the system refuses when its time comes is lost without a word.
// Delayed datagrams go without their per-datagram TTL and don't-fragment setting (neither
// changes delivery on loopback).
//
// Off unless asked for: the process reads LUMORA_NET_DELAY_MS and LUMORA_NET_LOSS_PERCENT once,
// at its first send, and setNetworkDelay overrides them. Each copy of this layer in a process
// (libLumora holds its own) reads the same variables, so a benchmark sets them in its
// environment before the first send and its child processes inherit them. When off, a send
// costs one relaxed atomic load more.
//
// Threads: any. One sender thread per process (started at the first delayed datagram) sends the
// held datagrams when their time comes; it holds its own duplicate of each socket's descriptor,
// so a socket may close with datagrams still held.
#pragma once

#include <cstddef>

namespace platform {

struct NetworkDelay {
    int delayMs = 0;          // each datagram's wait before it leaves; 0: none
    double lossPercent = 0;   // share of datagrams dropped, 0 to 100
    bool on() const { return delayMs > 0 || lossPercent > 0; }
};

// The setting for datagrams sent from now on.
void setNetworkDelay(const NetworkDelay& delay);
NetworkDelay networkDelay();

namespace detail {
// True while the delay is on (the socket layer's fast check).
bool networkDelayOn();
// Holds one datagram for the socket's descriptor fd, already addressed in the system's form
// (address points to addressLength bytes of a sockaddr), or drops it as the loss share says.
void holdDatagram(int fd, const void* address, unsigned addressLength, const void* data, std::size_t length);
} // namespace detail

} // namespace platform
