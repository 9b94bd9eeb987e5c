-- Creations of coins under abbreviations unique per round, thread and request:
-- six bytes, two naming the round and the thread, four counting the requests
-- in base 62 (over 14 million per thread and round).
-- Arguments: the query after the abbreviation (metadata, value and amt), and
-- the number of the round (0 upwards, below 15).
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "report.lua")

local kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
local kThreadsPerRound = 256
local next_thread = 0
local prefix
local rest
local counter = 0

function setup(thread)
  thread:set("thread_number", next_thread)
  next_thread = next_thread + 1
end

-- The base-62 text of value in exactly width digits.
local function base62(value, width)
  local digits = {}
  for k = width, 1, -1 do
    local digit = value % #kAlphabet
    digits[k] = kAlphabet:sub(digit + 1, digit + 1)
    value = math.floor(value / #kAlphabet)
  end
  return table.concat(digits)
end

function init(args)
  local round = tonumber(args[2] or "0")
  prefix = "/create?abrv=" .. base62(round * kThreadsPerRound + thread_number, 2)
  rest = "&" .. args[1]
end

function request()
  local path = prefix .. base62(counter, 4) .. rest
  counter = counter + 1
  return wrk.format(nil, path)
end
