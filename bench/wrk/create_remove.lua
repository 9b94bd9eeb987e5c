-- Creations of coins, each followed by the removal of the coin it made, so
-- that the market keeps its size however long the load runs. Abbreviations are
-- unique per round, thread and request as in create.lua.
-- Arguments: the query after the abbreviation (metadata, value and amt), and
-- the number of the round (0 upwards, below 15).
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "report.lua")

local kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
local kThreadsPerRound = 256
local next_thread = 0
local prefix
local rest
local counter = 0
local awaiting_creation = {}  -- abbreviations whose creation is sent and not yet answered
local removals = {}           -- removals of created coins, first in first out
local first_removal = 1       -- the oldest queued removal
local next_removal = 1        -- where the next removal is queued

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
  prefix = base62(round * kThreadsPerRound + thread_number, 2)
  rest = "&" .. args[1]
end

-- A pending removal when there is one, else a new creation.
function request()
  local removal = removals[first_removal]
  if removal then
    removals[first_removal] = nil
    first_removal = first_removal + 1
    return removal
  end
  local abbreviation = prefix .. base62(counter, 4)
  counter = counter + 1
  awaiting_creation[abbreviation] = true
  return wrk.format(nil, "/create?abrv=" .. abbreviation .. rest)
end

-- A created coin's answer carries its signature, which its removal needs.
function response(status, headers, body)
  local abbreviation = body:match('"Abrv":"([^"]*)"')
  if not abbreviation or not awaiting_creation[abbreviation] then return end
  awaiting_creation[abbreviation] = nil
  local signature = body:match('"Signature":"(%x+)"')
  if signature then
    removals[next_removal] = wrk.format(nil, "/remove?abrv=" .. abbreviation .. "&signature=" .. signature)
    next_removal = next_removal + 1
  end
end
