-- Creations of coins, each followed by the removal of the coin it made, so
-- that the market keeps its size however long the load runs. Abbreviations are
-- unique per round, thread and request (unique_names.lua).
-- Arguments: the query after the abbreviation (metadata, value and amt), and
-- the number of the round (0 upwards, below 15).
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "report.lua")
dofile(here .. "unique_names.lua")

local rest
local awaiting_creation = {}  -- abbreviations whose creation is sent and not yet answered
local removals = {}           -- removals of created coins, first in first out
local first_removal = 1       -- the oldest queued removal
local next_removal = 1        -- where the next removal is queued

function init(args)
  unique_names_init(args)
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
  local abbreviation = next_abbreviation()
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
