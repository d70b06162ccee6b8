#pragma once
// Where the bench gets its fixture model: from sim/fixture when that is built, else nowhere (a
// bench file with a [fixture] table is then refused).
#include <memory>
#include <string>

#include "sim/fixture/fixture_model.h"

namespace sim {

std::unique_ptr<FixtureModel> buildFixtureModel(const toml::table& table, DriveLink* drive,
                                                platform::Clock& clock, std::string& error);

} // namespace sim
