-- Asks for a new connection for every request.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "report.lua")

wrk.headers["Connection"] = "close"
