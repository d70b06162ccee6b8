#include "workbench/transport/far_buffer.h"

namespace xcdb {

FarBuffer::FarBuffer(platform::FarMemory& memory, const void* base, size_t size) : memory_(memory) {
    if (base == nullptr) return;
    address_ = memory_.farAddress(base);
    if (address_ != 0 && memory_.resolve(address_, size) != nullptr) return;
    // The manager only reads a CDB or a Data Out buffer; the mapping itself needs no write access.
    mapped_ = const_cast<void*>(base);
    address_ = memory_.map(mapped_, size == 0 ? 1 : size);
}

FarBuffer::~FarBuffer() {
    if (mapped_ != nullptr) memory_.unmap(mapped_);
}

} // namespace xcdb
