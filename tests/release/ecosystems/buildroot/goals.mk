# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# What the judge asks of the shipped cell-poller.mk, one goal a question.
# The package's cmake options, one a line.
conf-opts: ; @printf '%s\n' $(CELL_POLLER_CONF_OPTS)
# The BusyBox init's install commands, as pkg-generic.mk runs them into
# TARGET_DIR (CELL_POLLER_PKGDIR given).
install-init: ; $(CELL_POLLER_INSTALL_INIT_SYSV)
