-- One-share purchases of one coin by 100 registered users in turn.
-- Arguments: the coin's abbreviation and the users' shared password; the users
-- are named user000 to user099.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "report.lua")

local kUsers = 100
local next_thread = 0
local requests = {}
local position = 1

function setup(thread)
  thread:set("thread_number", next_thread)
  next_thread = next_thread + 1
end

function init(args)
  for i = 0, kUsers - 1 do
    local path = string.format("/buy?abrv=%s&username=user%03d&password=%s&amt=1", args[1], i, args[2])
    requests[i + 1] = wrk.format(nil, path)
  end
  -- Threads start at different users so that they do not move in step.
  position = (thread_number * 13) % kUsers + 1
end

function request()
  local chosen = requests[position]
  position = position % kUsers + 1
  return chosen
end
