-- Creations of coins under abbreviations unique per round, thread and request
-- (unique_names.lua).
-- Arguments: the query after the abbreviation (metadata, value and amt), and
-- the number of the round (0 upwards, below 15).
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "report.lua")
dofile(here .. "unique_names.lua")

local rest

function init(args)
  unique_names_init(args)
  rest = "&" .. args[1]
end

function request()
  return wrk.format(nil, "/create?abrv=" .. next_abbreviation() .. rest)
end
