// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Compiled with the tests: the flags the daemon opens the modem with must
// have the values of the target's kernel. Most architectures use the kernel's
// generic numbers; only those that number these flags their own way are
// listed (add one here when its kernel does: alpha, parisc and sparc do too).
// A C library whose headers disagreed with the kernel would otherwise open the
// device with other flags, and nothing at run time would say so.
#include <fcntl.h>

#if defined(__mips__)
static_assert(O_RDWR == 0x2 && O_NOCTTY == 0x800 && O_DSYNC == 0x10, "MIPS kernel open flags");
#else
static_assert(O_RDWR == 0x2 && O_NOCTTY == 0x100 && O_DSYNC == 0x1000, "generic kernel open flags");
#endif
