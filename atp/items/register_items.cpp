/*
 * Binds the item operation codes to the functions that carry them out, so that an item can be run
 * through the registry by its code. The functions share one signature, which lets a single entry
 * serve several variants: CdrInsertTest finds its stage and WriteVerifyTest its speed in ItemArgs.
 * A new item needs its header included here and an add call below.
 */
#include "atp/core/item.h"
#include "atp/items/audio_test.h"
#include "atp/items/cd_seek_tests.h"
#include "atp/items/cdr_insert_eject.h"
#include "atp/items/inquiry_disc_toc.h"
#include "atp/items/subcode_test.h"
#include "atp/items/write_verify.h"

namespace atp {

void RegisterItems(ItemRegistry& registry) {
    registry.add(ItemOp::InquiryTest, &InquiryTest);
    registry.add(ItemOp::DiscInsertTest, &DiscInsertTest);
    registry.add(ItemOp::DiagnosticTest, &DiagnosticTest);
    registry.add(ItemOp::TocReadTest, &TocReadTest);
    registry.add(ItemOp::FullSeekTest, &FullSeekTest);
    registry.add(ItemOp::OneThirdSeekTest, &OneThirdSeekTest);
    registry.add(ItemOp::RandomSeekTest, &RandomSeekTest);
    registry.add(ItemOp::SubcodeTest, &SubcodeTest);
    registry.add(ItemOp::PauseTest, &PauseTest);
    registry.add(ItemOp::PlayTrackTest, &PlayTrackTest);
    registry.add(ItemOp::CdrInsertTest, &CdrInsertTest);
    registry.add(ItemOp::WriteVerifyTest, &WriteVerifyTest);
    registry.add(ItemOp::EjectTest, &EjectTest);
    registry.add(ItemOp::CdrFullSeekTest, &CdrFullSeekTest);
    registry.add(ItemOp::CdrOneThirdSeekTest, &CdrOneThirdSeekTest);
    registry.add(ItemOp::CdrRandomSeekTest, &CdrRandomSeekTest);
}

} // namespace atp
