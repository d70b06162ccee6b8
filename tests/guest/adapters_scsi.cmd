Inquiry bad field        06 12 00 01 00 24 00 0024 0
Read(10) past the end    10 28 00 00 7F 00 00 00 00 01 00 0200 0
Write(10) marked in      10 2A 00 00 00 00 10 00 00 01 00 0200 0
Read(10) into 256        10 28 00 00 00 00 10 00 00 01 00 0100 0
