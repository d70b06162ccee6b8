Inquiry bad field        06 12 00 01 00 24 00 0024 0
Read(10) past the end    10 28 00 00 7F 00 00 00 00 01 00 0200 0
