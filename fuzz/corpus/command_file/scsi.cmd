Test Unit Ready          06 00 00 00 00 00 00 0000 0
Request Sense            06 03 00 00 00 1A 00 001A 0
Inquiry                  06 12 00 00 00 24 00 0024 0
Inquiry (96 bytes)       06 12 00 00 00 60 00 0060 0
Read Capacity            10 25 00 00 00 00 00 00 00 00 00 0008 0
Start Unit               06 1B 00 00 00 01 00 0000 0
Stop Unit                06 1B 00 00 00 00 00 0000 0
Eject Disc               06 1B 00 00 00 02 00 0000 0
Load Disc                06 1B 00 00 00 03 00 0000 0
Prevent Removal          06 1E 00 00 00 01 00 0000 0
Allow Removal            06 1E 00 00 00 00 00 0000 0
Rezero Unit              06 01 00 00 00 00 00 0000 0
Send Diagnostic          06 1D 04 00 00 00 00 0000 0
Read TOC                 10 43 00 00 00 00 00 00 03 24 00 0324 0
Read TOC (MSF)           10 43 02 00 00 00 00 00 03 24 00 0324 0
Mode Sense All Pages     06 1A 00 3F 00 FF 00 00FF 0
Mode Sense Page 22h      06 1A 00 22 00 32 00 0032 0
Mode Sense Page 23h      06 1A 00 23 00 32 00 0032 0
Mode Sense Speed 31h     06 1A 00 31 00 FF 00 00FF 0
Mode Sense(10) All       10 5A 00 3F 00 00 00 00 00 FF 00 00FF 0
Read(10) LBA 0           10 28 00 00 00 00 00 00 00 01 00 0800 0
Read(10) 16 Blocks       10 28 00 00 00 00 00 00 00 10 00 8000 0
Read(6) LBA 0            06 08 00 00 00 01 00 0800 0
Seek(10) LBA 0           10 2B 00 00 00 00 00 00 00 00 00 0000 0
Read Sub-channel         10 42 02 40 01 00 00 00 00 10 00 0010 0
Play Audio MSF           10 47 00 00 00 02 00 00 05 00 00 0000 0
Pause                    10 4B 00 00 00 00 00 00 00 00 00 0000 0
Resume                   10 4B 00 00 00 00 00 00 00 01 00 0000 0
Read Buffer              10 3C 02 00 00 00 00 00 01 00 00 0100 0
Write Buffer             10 3B 02 00 00 00 00 00 01 00 00 0100 1
Read(12) LBA 0           12 A8 00 00 00 00 00 00 00 00 01 00 00 0800 0
Memory Map               00 0080 0
