/*
 * Hands the table, drive, clock and error text straight on to makeFixture().
 */
#include "sim/fixture_seam.h"

namespace sim {

std::unique_ptr<FixtureModel> buildFixtureModel(const toml::table& table, DriveLink* drive,
                                                platform::Clock& clock, std::string& error) {
    return makeFixture(table, drive, clock, error);
}

} // namespace sim
