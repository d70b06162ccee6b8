#pragma once
// Small steps the item groups share: a request with an item-local buffer, the operator break check,
// the sense of a REQUEST SENSE.
#include <cstdint>
#include <string>

#include "atp/core/item.h"
#include "atp/core/test_settings.h"

namespace atp {

// Transfer length of the requests that move no data or a short page; their buffers are this long.
inline constexpr uint16_t kShortTransfer = 255;

// Stages and executes a CDB; true when the result left in Request is 0.
bool RunCommand(AtpProgram& p, const uint8_t* cdb, int cdbLength, uint8_t* buffer, uint16_t length);
// The operator break check: a waiting key is read; Esc confirmed at the quit question gives true.
bool OperatorBreak(AtpProgram& p);
// Sense key (low four bits of byte 2) and ASC (byte 12) of fixed-format sense data.
inline uint8_t SenseKeyOf(const uint8_t* sense) { return sense[2] & 0x0F; }
inline uint8_t AscOf(const uint8_t* sense) { return sense[12]; }
// The message of an item whose loop count is not 1 or more: a key the setup file never named, or
// the value it gave.
std::string NoCountMessage(const TestSettings& settings, const std::string& key, int count);

} // namespace atp
