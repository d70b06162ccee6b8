#pragma once
// The far address of a buffer handed to the manager or the CAM driver. A buffer that is not mapped
// yet is mapped for the life of the guard, so temporary buffers leave nothing behind.
#include <cstddef>
#include <cstdint>

#include "platform/dos/far_memory.h"

namespace xcdb {

class FarBuffer {
  public:
    FarBuffer(platform::FarMemory& memory, const void* base, size_t size);
    ~FarBuffer();
    FarBuffer(const FarBuffer&) = delete;
    FarBuffer& operator=(const FarBuffer&) = delete;

    platform::FarPtr address() const { return address_; }

  private:
    platform::FarMemory& memory_;
    void* mapped_ = nullptr;
    platform::FarPtr address_ = 0;
};

} // namespace xcdb
