#include "atp/core/item.h"
#include "atp/items/audio_test.h"
#include "atp/items/subcode_test.h"

namespace atp {

void RegisterItems(ItemRegistry& registry) {
    registry.add(ItemOp::SubcodeTest, &SubcodeTest);
    registry.add(ItemOp::PauseTest, &PauseTest);
    registry.add(ItemOp::PlayTrackTest, &PlayTrackTest);
}

} // namespace atp
