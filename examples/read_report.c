/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2026 the cell_poller authors */
/*
 * read_report: an example reader of cell_poller's report, in C99 and POSIX.
 *
 *   read_report REPORT
 *
 * Prints the eleven known elements in document order, one "name=value" line
 * each, the value's entities decoded and then \ written as \\, tab as \t,
 * LF as \n and CR as \r. Elements it does not know are skipped. A file that
 * cannot be read, is not a regular file, is larger than 64 KiB or is not a
 * complete report gives a message on stderr, exit status 1 and nothing on
 * stdout. Build: cc -std=c99 -o read_report read_report.c. The shell and Lua
 * readers beside it do the same.
 *
 * The daemon renames a new report over REPORT every cycle: the document is
 * read from one open, at most 64 KiB + 1 bytes of it. The open does not wait
 * (O_NONBLOCK: a FIFO at REPORT would block an ordinary open until someone
 * writes to it), and fstat then checks the file that was opened, not the
 * name, so no race is left between the check and the read. Opening a device
 * may still have the device's own effects: keep REPORT in a directory that
 * only its user writes.
 *
 * The listing is text to split at each line's first '=', never code to run:
 * a value is the modem's text.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The daemon's reports are at most about 1.2 KiB. */
#define MAX_SIZE 65536

static const char* const known[] = {"lac",        "cell_id",    "band",    "earfcn1",
                                    "freq1",      "bandwidth1", "earfcn2", "freq2",
                                    "bandwidth2", "rssi",       "cnt"};
#define KNOWN_COUNT (sizeof known / sizeof known[0])

static const char* path;

static int fail(const char* format, ...) {
    va_list args;
    fprintf(stderr, "read_report: %s: ", path);
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    return 1;
}

/* Up to MAX_SIZE + 1 bytes of the regular file at path, NUL-terminated,
 * into doc; *length excludes the terminator. On a fault, says which and
 * returns 1. */
static int read_document(char* doc, size_t* length) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return fail("cannot read: %s", strerror(errno));
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return fail("cannot read: %s", strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return fail("not a regular file");
    }
    /* A regular file, so ordinary blocking reads from here: O_NONBLOCK is for
     * opening only, and what it would mean for reading a regular file (under
     * a mandatory lock, on some systems) is not worth finding out. */
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        return fail("cannot read: %s", strerror(error));
    }
    size_t used = 0;
    while (used < MAX_SIZE + 1) {
        const ssize_t n = read(fd, doc + used, MAX_SIZE + 1 - used);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            close(fd);
            return fail("cannot read: %s", strerror(error));
        }
        used += (size_t)n;
    }
    close(fd);
    if (used > MAX_SIZE) {
        return fail("larger than 64 KiB");
    }
    doc[used] = '\0';
    *length = used;
    return 0;
}

static int starts(const char* p, const char* prefix) {
    return strncmp(p, prefix, strlen(prefix)) == 0;
}

static const char* skip_space(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
        ++p;
    }
    return p;
}

static int is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static int is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '-';
}

/* Length of the element name that starts at p, 0 if there is none. */
static size_t name_length(const char* p) {
    size_t n = 0;
    if (is_name_start(p[0])) {
        for (n = 1; is_name_char(p[n]); ++n) {
        }
    }
    return n;
}

/* Appends the decoded, escaped value [p, end) to out; NULL on a bad entity. */
static char* put_value(char* out, const char* p, const char* end) {
    static const char* const entities[][2] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
    while (p < end) {
        char c = *p++;
        if (c == '&') {
            size_t e = 0;
            while (e < 5 && !starts(p - 1, entities[e][0])) {
                ++e;
            }
            if (e == 5 || p - 1 + strlen(entities[e][0]) > end) {
                return NULL;
            }
            p += strlen(entities[e][0]) - 1;
            c = entities[e][1][0];
        }
        switch (c) {
            case '\\':
                *out++ = '\\';
                *out++ = '\\';
                break;
            case '\t':
                *out++ = '\\';
                *out++ = 't';
                break;
            case '\n':
                *out++ = '\\';
                *out++ = 'n';
                break;
            case '\r':
                *out++ = '\\';
                *out++ = 'r';
                break;
            default:
                *out++ = c;
        }
    }
    return out;
}

/* Checks the whole document doc of length bytes and writes its listing to
 * out, which has room for 2 * length + 1 bytes: every value byte gives at
 * most two, and a name with "=" and "\n" fits in the tags it comes from.
 * Sets *out_end; on a fault, says which and returns 1. */
static int list_elements(const char* doc, size_t length, char* out, char** out_end) {
    if (strlen(doc) != length) {
        return fail("NUL byte");
    }
    const char* p = doc;
    if (!starts(p, "<?xml") || strchr(" \t\r\n", p[5]) == NULL || p[5] == '\0' ||
        (p = strstr(p, "?>")) == NULL) {
        return fail("no XML declaration");
    }
    p = skip_space(p + 2);
    if (!starts(p, "<config>")) {
        return fail("no <config>");
    }
    p += strlen("<config>");

    size_t next = 0; /* index in known[] of the element expected next */
    for (;;) {
        p = skip_space(p);
        if (*p == '\0') {
            return fail("document ends before </config>");
        }
        if (starts(p, "</config>")) {
            if (next < KNOWN_COUNT) {
                return fail("expected <%s>, found </config>", known[next]);
            }
            p += strlen("</config>");
            break;
        }
        const size_t n = *p == '<' ? name_length(p + 1) : 0;
        if (n == 0) {
            return fail("unexpected text in <config>");
        }
        const char* name = p + 1;
        size_t k = 0;
        while (k < KNOWN_COUNT && !(strlen(known[k]) == n && strncmp(known[k], name, n) == 0)) {
            ++k;
        }
        p = name + n;
        if (k < KNOWN_COUNT) {
            if (k != next) {
                if (next < KNOWN_COUNT) {
                    return fail("expected <%s>, found <%s>", known[next], known[k]);
                }
                return fail("expected </config>, found <%s>", known[k]);
            }
            if (*p != '>') {
                return fail("bad <%s> tag", known[k]);
            }
            const char* value = p + 1;
            const char* value_end = strchr(value, '<');
            if (value_end == NULL || value_end[1] != '/' || strncmp(value_end + 2, name, n) != 0 ||
                value_end[2 + n] != '>') {
                return fail("<%s> not closed", known[k]);
            }
            out += sprintf(out, "%s=", known[k]);
            out = put_value(out, value, value_end);
            if (out == NULL) {
                return fail("bad entity in <%s>", known[k]);
            }
            *out++ = '\n';
            p = value_end + 3 + n;
            ++next;
        } else {
            /* Unknown: skipped as a whole, up to its first end tag. */
            const char* tag_end = strchr(p, '>');
            if (tag_end == NULL) {
                return fail("<%.*s> not closed", (int)n, name);
            }
            p = tag_end + 1;
            if (tag_end[-1] != '/') {
                for (;;) {
                    p = strstr(p, "</");
                    if (p == NULL) {
                        return fail("<%.*s> not closed", (int)n, name);
                    }
                    p += 2;
                    if (strncmp(p, name, n) == 0 && p[n] == '>') {
                        break;
                    }
                }
                p += n + 1;
            }
        }
    }
    if (*skip_space(p) != '\0') {
        return fail("text after </config>");
    }
    *out_end = out;
    return 0;
}

int main(int argc, char** argv) {
    /* One more byte than the largest document tells a larger one; the
     * listing needs at most two bytes per document byte (list_elements). */
    static char doc[MAX_SIZE + 2];
    static char listing[2 * (MAX_SIZE + 1) + 1];
    if (argc != 2) {
        fputs("usage: read_report REPORT\n", stderr);
        return 2;
    }
    path = argv[1];
    size_t length = 0;
    char* end = listing;
    int status = read_document(doc, &length);
    if (status == 0) {
        status = list_elements(doc, length, listing, &end);
    }
    if (status == 0) {
        /* Only now: nothing reaches stdout unless the whole document is good. */
        fwrite(listing, 1, (size_t)(end - listing), stdout);
        if (fflush(stdout) != 0 || ferror(stdout)) {
            status = fail("cannot write the listing");
        }
    }
    return status;
}
