/*
 * Runs one request, checks for an operator break and words the message for a bad loop count.
 * RunCommand leaves the details of a failure in the program's Request.
 */
#include "atp/items/item_steps.h"

#include "atp/core/atp_program.h"
#include "atp/core/dialogs.h"
#include "atp/core/setup_file.h"

namespace atp {

bool RunCommand(AtpProgram& p, const uint8_t* cdb, int cdbLength, uint8_t* buffer, uint16_t length) {
    p.drive.StageRequest(cdb, cdbLength, buffer, length);
    p.drive.ExecuteRequest();
    return p.Request().result == 0;
}

bool OperatorBreak(AtpProgram& p) {
    if (!p.screen.KeyWaiting()) return false;
    // A key other than Esc (27) is read and dropped without a question.
    return p.screen.ReadKey() == 27 && ConfirmQuitTest(p) != 0;
}

std::string NoCountMessage(const TestSettings& settings, const std::string& key, int count) {
    if (!KeyGiven(settings, key)) return " Error! No count " + key + " in the setup file.";
    return FormatText(" Error! %s = %d, must be at least 1", key.c_str(), count);
}

} // namespace atp
