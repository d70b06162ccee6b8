#pragma once
// A FILE* whose text a test reads back (the library's and the updaters' output streams).
#include <cstdio>
#include <cstdlib>
#include <string>

namespace scsi_lib::test {

class Capture {
  public:
    Capture() : file_(open_memstream(&data_, &size_)) {}
    ~Capture() {
        std::fclose(file_);
        std::free(data_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

  private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

} // namespace scsi_lib::test
