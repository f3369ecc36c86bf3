#pragma once

#include <cstddef>
#include <string>

namespace tolm3 {

// Where a download goes while it arrives. Called on the fetching thread only.
class UrlBodySink {
 public:
  virtual ~UrlBodySink() = default;
  // The server has answered; called once, before the first Write, also for an empty body.
  // False stops the download with UrlFetchStatus::kSinkFailed.
  virtual bool Begin() = 0;
  // One chunk of the body, at most kUrlFetchChunk bytes. False stops with kSinkFailed.
  virtual bool Write(const char* data, std::size_t size) = 0;
};

// Largest chunk handed to UrlBodySink::Write; the fetch never buffers more than this.
inline constexpr std::size_t kUrlFetchChunk = 16384;

enum class UrlFetchStatus {
  kDone,           // the whole body went to the sink
  kNoSession,      // the download machinery could not be set up
  kOpenFailed,     // no answer from the server; Begin was not called
  kSinkFailed,     // the sink refused (Begin or Write returned false)
  kReadFailed,     // the transfer broke after the server answered
};

// GETs `url` bypassing every cache and streams the body to `sink`. The HTTP status is not
// examined: an error page is a body like any other.
UrlFetchStatus FetchUrl(const std::string& url, UrlBodySink& sink);

}  // namespace tolm3
