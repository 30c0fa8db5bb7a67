// The server's limits: what one client may cost at most.
//
// Memory per connection is bounded by the header limit plus one response;
// threads are bounded by the worker pool, whatever the number of
// connections; a client holds a connection only as long as it keeps sending
// or reading at a reasonable pace.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace http {

// Request line and headers together. Larger requests get 431.
inline constexpr size_t kMaxHeaderBytes = 8 * 1024;
// The whole request head must arrive within this time once the client has
// started, or after a response on a kept-alive connection; slower clients
// are cut off.
inline constexpr std::chrono::seconds kReadTimeout{10};
// A response must be taken by the client within this time.
inline constexpr std::chrono::seconds kWriteTimeout{30};
// Open connections at once; further ones are closed as soon as accepted,
// so file descriptors stay available for the database and static files.
inline constexpr size_t kMaxConnections = 8192;
// Threads that assemble pages. Page assembly blocks on the database, so
// there are more of them than cores; connections themselves cost no thread.
inline constexpr size_t kWorkerThreads = 16;
// Threads that run the sockets (accept, read, write) and answer what the
// page cache holds; never blocked. 0: one per core.
inline constexpr size_t kIoThreads = 0;
// Requests waiting for a worker beyond this get 503 at once.
inline constexpr size_t kMaxQueuedRequests = 4096;

// Responses smaller than this are not worth compressing.
inline constexpr size_t kGzipMinBytes = 512;
// Static files up to this size are read into memory (and compressed when
// asked); larger ones are streamed as they are.
inline constexpr uint64_t kMaxBufferedFileBytes = 1 << 20;

}  // namespace http
