// The two item lists: label, operation and arguments of every entry.
#include "atp/core/item.h"

namespace atp {

// The position in the array is the 0-based item index n, one less than the number in the label; it
// also picks the result field. The column groups in log_header.cpp refer to these positions, so
// moving an entry means changing them too: the x1 full seek is 4 and the eject 21. The two blank
// entries fill the array to kListSize and lie beyond kItemsIn22. Labels are padded to 23
// characters; a longer one does not compile.
const std::array<ItemEntry, kListSize> ItemList22 = {{
    {" 1.Inquiry Test        ", ItemOp::InquiryTest, 0, 0},
    {" 2.Disc Insert         ", ItemOp::DiscInsertTest, 0, 0},
    {" 3.Diagnostic Test     ", ItemOp::DiagnosticTest, 0, 0},
    {" 4.TOC read Test       ", ItemOp::TocReadTest, 0, 0},
    {" 5.Full Seek CD   (x1) ", ItemOp::FullSeekTest, 1, 0},
    {" 6.Full Seek CD   (x2) ", ItemOp::FullSeekTest, 2, 0},
    {" 7.Full Seek CD   (MAX ", ItemOp::FullSeekTest, 4, 0},
    {" 8.1/3  Seek CD   (x1) ", ItemOp::OneThirdSeekTest, 1, 0},
    {" 9.1/3  Seek CD   (x2) ", ItemOp::OneThirdSeekTest, 2, 0},
    {"10.1/3  Seek CD   (MAX ", ItemOp::OneThirdSeekTest, 4, 0},
    {"11.Subcode Test        ", ItemOp::SubcodeTest, 0, 0},
    {"12.Pause               ", ItemOp::PauseTest, 0, 0},
    {"13.Play Track Test     ", ItemOp::PlayTrackTest, 0, 0},
    {"14.Disc Insert         ", ItemOp::CdrInsertTest, 0, 1},
    {"15.Write & Verify (x1) ", ItemOp::WriteVerifyTest, 1, 0},
    {"16.Write & Verify (x2) ", ItemOp::WriteVerifyTest, 2, 0},
    {"17.Disc Insert         ", ItemOp::CdrInsertTest, 0, 2},
    {"18.Full Seek CD-R (x1) ", ItemOp::CdrFullSeekTest, 1, 0},
    {"19.Full Seek CD-R (x2) ", ItemOp::CdrFullSeekTest, 2, 0},
    {"20.1/3  Seek CD-R (x1) ", ItemOp::CdrOneThirdSeekTest, 1, 0},
    {"21.1/3  Seek CD-R (x2) ", ItemOp::CdrOneThirdSeekTest, 2, 0},
    {"22.Disc Eject          ", ItemOp::EjectTest, 0, 0},
    {"                       ", ItemOp::None, 0, 0},
    {"                       ", ItemOp::None, 0, 0},
}};

// Differs from ItemList22 in two places: random seeks replace the subcode, pause and play items at
// 10 to 12, and the CD-R random seeks come in at 21 and 22, which moves the eject from 21 to 23.
// Entries 0-9 and 13-20 are the same in both lists and should stay so, since the log header uses
// equal indices for them. The CD-R part begins at 13, which is also where the result fields change
// to the right-hand column.
const std::array<ItemEntry, kListSize> ItemList24 = {{
    {" 1.Inquiry Test        ", ItemOp::InquiryTest, 0, 0},
    {" 2.Disc Insert         ", ItemOp::DiscInsertTest, 0, 0},
    {" 3.Diagnostic Test     ", ItemOp::DiagnosticTest, 0, 0},
    {" 4.TOC read Test       ", ItemOp::TocReadTest, 0, 0},
    {" 5.Full Seek CD   (x1) ", ItemOp::FullSeekTest, 1, 0},
    {" 6.Full Seek CD   (x2) ", ItemOp::FullSeekTest, 2, 0},
    {" 7.Full Seek CD   (MAX ", ItemOp::FullSeekTest, 4, 0},
    {" 8.1/3  Seek CD   (x1) ", ItemOp::OneThirdSeekTest, 1, 0},
    {" 9.1/3  Seek CD   (x2) ", ItemOp::OneThirdSeekTest, 2, 0},
    {"10.1/3  Seek CD   (MAX ", ItemOp::OneThirdSeekTest, 4, 0},
    {"11.Random    CD   (x1) ", ItemOp::RandomSeekTest, 1, 0},
    {"12.Random    CD   (x2) ", ItemOp::RandomSeekTest, 2, 0},
    {"13.Random    CD   (MAX ", ItemOp::RandomSeekTest, 4, 0},
    {"14.Disc Insert         ", ItemOp::CdrInsertTest, 0, 1},
    {"15.Write & Verify (x1) ", ItemOp::WriteVerifyTest, 1, 0},
    {"16.Write & Verify (x2) ", ItemOp::WriteVerifyTest, 2, 0},
    {"17.Disc Insert         ", ItemOp::CdrInsertTest, 0, 2},
    {"18.Full Seek CD-R (x1) ", ItemOp::CdrFullSeekTest, 1, 0},
    {"19.Full Seek CD-R (x2) ", ItemOp::CdrFullSeekTest, 2, 0},
    {"20.1/3  Seek CD-R (x1) ", ItemOp::CdrOneThirdSeekTest, 1, 0},
    {"21.1/3  Seek CD-R (x2) ", ItemOp::CdrOneThirdSeekTest, 2, 0},
    {"22.Random    CD-R (x1) ", ItemOp::CdrRandomSeekTest, 1, 0},
    {"23.Random    CD-R (x2) ", ItemOp::CdrRandomSeekTest, 2, 0},
    {"24.Disc Eject          ", ItemOp::EjectTest, 0, 0},
}};

} // namespace atp
