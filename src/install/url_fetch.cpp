#include "install/url_fetch.h"

#include <cstdio>

#include "platform/url_fetch.h"

namespace tolm3 {
namespace {

// Creates the file only once the server has answered, so that an unreachable URL leaves
// nothing behind.
class FileSink final : public UrlBodySink {
 public:
  explicit FileSink(const std::string& path) : path_(path) {}
  ~FileSink() override { Close(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool Begin() override {
    file_ = std::fopen(path_.c_str(), "wb");
    // Each chunk goes straight to the file; nothing is held back in a second buffer.
    if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
    return file_ != nullptr;
  }
  bool Write(const char* data, std::size_t size) override {
    return std::fwrite(data, 1, size, file_) == size;
  }
  // False when the bytes written cannot all be flushed to the file.
  bool Close() {
    if (!file_) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace

int FetchUrlToFile(const std::string& url, const std::string& path) {
  FileSink sink(path);
  const UrlFetchStatus status = FetchUrl(url, sink);
  const bool closed = sink.Close();
  switch (status) {
    case UrlFetchStatus::kDone:
      return closed ? FETCH_OK : FETCH_FILE_FAILED;
    case UrlFetchStatus::kNoSession:
      return FETCH_SESSION_FAILED;
    case UrlFetchStatus::kOpenFailed:
      return FETCH_URL_FAILED;
    case UrlFetchStatus::kSinkFailed:
      return FETCH_FILE_FAILED;
    case UrlFetchStatus::kReadFailed:
      return FETCH_READ_FAILED;
  }
  return FETCH_READ_FAILED;
}

}  // namespace tolm3
