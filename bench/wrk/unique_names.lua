-- Abbreviations unique per round, thread and request, for the scripts that
-- create coins: six bytes, two naming the round and the thread, four counting
-- the thread's requests in base 62 (over 14 million per thread and round).
-- Loaded with dofile; the script's init calls unique_names_init(args).

local kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
local kThreadsPerRound = 256
local next_thread = 0
local prefix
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

-- args[2] is the number of the round (0 upwards, below 15).
function unique_names_init(args)
  local round = tonumber(args[2] or "0")
  prefix = base62(round * kThreadsPerRound + thread_number, 2)
end

-- The next abbreviation of this thread.
function next_abbreviation()
  local abbreviation = prefix .. base62(counter, 4)
  counter = counter + 1
  return abbreviation
end
