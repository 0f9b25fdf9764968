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
-- cannot be read or is not a complete report gives a message on stderr,
-- exit status 1 and nothing on stdout. The shell and C readers beside it do
-- the same.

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

local file, err = io.open(path, "rb")
local doc
if file then
  doc, err = file:read("*a")
  file:close()
end
if not doc then
  fail("cannot read: " .. tostring(err):gsub("^.*: ", ""))
end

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
