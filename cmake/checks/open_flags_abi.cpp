// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Compiled on every target: the flags the daemon opens the modem with must
// have the values of that target's kernel. MIPS numbers them its own way;
// ARM, AArch64 and x86 share the generic ones. A C library whose headers
// disagree with the kernel would otherwise open the device with other flags,
// and nothing at run time would say so.
#include <fcntl.h>

#if defined(__mips__)
static_assert(O_RDWR == 0x2 && O_NOCTTY == 0x800 && O_DSYNC == 0x10, "MIPS kernel open flags");
#elif defined(__arm__) || defined(__aarch64__) || defined(__x86_64__) || defined(__i386__)
static_assert(O_RDWR == 0x2 && O_NOCTTY == 0x100 && O_DSYNC == 0x1000, "generic kernel open flags");
#else
#error "open flags of this architecture are not known here: add them"
#endif
