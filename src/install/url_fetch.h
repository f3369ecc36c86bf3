#pragma once

#include <string>

namespace tolm3 {

// Result codes of FetchUrlToFile.
enum FetchResult : int {
  FETCH_OK = 0,              // the whole body is in the file
  FETCH_URL_FAILED = 1,      // the URL cannot be opened; no file was made
  FETCH_FILE_FAILED = 2,     // the local file cannot be created or written
  FETCH_READ_FAILED = 3,     // the transfer broke; the file holds what arrived before
  FETCH_SESSION_FAILED = 4,  // the download machinery cannot be set up
};

// Downloads `url` into `path` (created or truncated), bypassing every cache, chunk by chunk.
// The HTTP status is not examined: an error page is saved like any other body. Keeps no
// state; any thread.
int FetchUrlToFile(const std::string& url, const std::string& path);

}  // namespace tolm3
