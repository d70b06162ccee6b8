/*
 * Refuses a fixture by setting a fixed error message and returning a null pointer.
 */
#include "sim/fixture_seam.h"

namespace sim {

std::unique_ptr<FixtureModel> buildFixtureModel(const toml::table&, DriveLink*, platform::Clock&,
                                                std::string& error) {
    error = "this build has no fixture model";
    return nullptr;
}

} // namespace sim
