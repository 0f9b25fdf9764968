#!/usr/bin/env lua
-- SPDX-License-Identifier: MIT
-- SPDX-FileCopyrightText: 2026 the cell_poller authors
--
-- read_report.lua: an example reader of cell_poller's report, in Lua 5.1.
--
--   lua read_report.lua REPORT
--
-- Prints the eleven known elements in document order, one "name=value" line
-- each, the value's entities decoded and then \ written as \\, tab as \t,
-- LF as \n and CR as \r. Elements it does not know are skipped. A file that
-- cannot be read, is not a regular file, is larger than 64 KiB or is not a
-- complete report gives a message on stderr, exit status 1 and nothing on
-- stdout. The shell and C readers beside it do the same.
--
-- The daemon renames a new report over REPORT every cycle: the document is
-- taken from one open, at most 64 KiB + 1 bytes of it, and only that is
-- parsed.
--
-- The race this keeps: Lua 5.1 has neither stat nor a non-blocking open, so
-- it asks whether REPORT is a regular file (LuaFileSystem when it is there,
-- else "test -f" through io.popen) just before it opens it. Whoever can write
-- REPORT's directory can put a FIFO there in between, and the open then waits
-- for a writer (or a device, and the open is the device's). The daemon only
-- ever renames regular files over REPORT; keep REPORT in a directory only its
-- user writes, or use the C reader, which checks the file it opened.
--
-- The listing is text to split at each line's first "=", never code to run:
-- a value is the modem's text.

local known = { "lac", "cell_id", "band", "earfcn1", "freq1", "bandwidth1",
                "earfcn2", "freq2", "bandwidth2", "rssi", "cnt" }
local index_of = {}
for i, name in ipairs(known) do index_of[name] = i end

local entity = { amp = "&", lt = "<", gt = ">", quot = '"', apos = "'" }
local escape = { ["\\"] = "\\\\", ["\t"] = "\\t", ["\n"] = "\\n", ["\r"] = "\\r" }

local path = arg[1]
if not path or arg[2] then
  io.stderr:write("usage: read_report.lua REPORT\n")
  os.exit(2)
end

local function fail(message)
  io.stderr:write("read_report.lua: ", path, ": ", message, "\n")
  os.exit(1)
end

local MAX_SIZE = 65536

-- "file", "other" (it exists, but is not a regular file) or "missing" (or
-- out of reach, and why, where that is known); nil when it cannot be asked.
-- Links are followed.
local function file_type()
  local have_lfs, lfs = pcall(require, "lfs")
  if have_lfs and type(lfs) == "table" and lfs.attributes then
    local mode, err = lfs.attributes(path, "mode")
    if not mode then return "missing", err and err:match(": ([^:]*)$") end
    return mode == "file" and "file" or "other"
  end
  -- The path inside single quotes, each of its own quotes as '\''.
  local quoted = "'" .. path:gsub("'", "'\\''") .. "'"
  local ok, shell = pcall(io.popen, "if test -f " .. quoted .. "; then echo file; elif test -e "
                          .. quoted .. "; then echo other; else echo missing; fi 2>/dev/null")
  if not ok or not shell then return nil end
  local answer = shell:read("*l")
  shell:close()
  return answer == "file" and "file" or answer == "other" and "other"
      or answer == "missing" and "missing" or nil
end

-- Nothing is opened before this says "file": an open can wait on a FIFO.
local kind, why = file_type()
if kind == "other" then fail("not a regular file") end
if kind == "missing" then fail("cannot read" .. (why and ": " .. why or "")) end
if kind ~= "file" then fail("cannot tell whether it is a regular file") end

local file, err = io.open(path, "rb")
local doc
if file then
  -- Unbuffered, so that no read-ahead takes more than the bytes asked for.
  file:setvbuf("no")
  doc, err = file:read(MAX_SIZE + 1)
  if not doc and not err then doc = "" end -- an empty file: at its end at once
  file:close()
end
if not doc then
  fail("cannot read: " .. tostring(err):gsub("^.*: ", ""))
end
if #doc > MAX_SIZE then fail("larger than 64 KiB") end

-- Starts with `text` at position i.
local function at(i, text)
  return doc:sub(i, i + #text - 1) == text
end

local function skip_space(i)
  return (doc:find("[^ \t\r\n]", i)) or #doc + 1
end

local function value_of(name, raw)
  if raw:gsub("&%a+;", function(e) return entity[e:sub(2, -2)] and "" end):find("&", 1, true) then
    fail("bad entity in <" .. name .. ">")
  end
  return (raw:gsub("&(%a+);", entity):gsub("[\\\t\n\r]", escape))
end

if doc:find("%z") then fail("NUL byte") end
local i = doc:match("^<%?xml[ \t\r\n]()")
i = i and select(2, doc:find("?>", i, true))
if not i then fail("no XML declaration") end
i = skip_space(i + 1)
if not at(i, "<config>") then fail("no <config>") end
i = i + #"<config>"

local listing = {}
local next_known = 1
while true do
  i = skip_space(i)
  if i > #doc then fail("document ends before </config>") end
  if at(i, "</config>") then
    if known[next_known] then
      fail("expected <" .. known[next_known] .. ">, found </config>")
    end
    i = i + #"</config>"
    break
  end
  local name, after = doc:match("^<([%a_][%w_.:-]*)()", i)
  if not name then fail("unexpected text in <config>") end
  local k = index_of[name]
  if k then
    if k ~= next_known then
      fail("expected <" .. (known[next_known] or "/config") .. ">, found <" .. name .. ">")
    end
    if doc:sub(after, after) ~= ">" then fail("bad <" .. name .. "> tag") end
    local raw, close = doc:match("^([^<]*)()", after + 1)
    if not at(close, "</" .. name .. ">") then fail("<" .. name .. "> not closed") end
    listing[#listing + 1] = name .. "=" .. value_of(name, raw) .. "\n"
    i = close + #name + 3
    next_known = next_known + 1
  else
    -- Unknown: skipped as a whole, up to its first end tag.
    local tag_end = doc:find(">", after, true)
    if not tag_end then fail("<" .. name .. "> not closed") end
    i = tag_end + 1
    if doc:sub(tag_end - 1, tag_end - 1) ~= "/" then
      local close = doc:find("</" .. name .. ">", i, true)
      if not close then fail("<" .. name .. "> not closed") end
      i = close + #name + 3
    end
  end
end
if skip_space(i) <= #doc then fail("text after </config>") end
io.write(table.concat(listing))
