-- wrk script: each thread stops after its share of the requests (QUOREL_LOAD_REQUESTS / threads,
-- given as the first script argument), then the totals are printed for the test to read.
local left
function init(args)
  left = tonumber(args[1])
end
function response(status, headers, body)
  left = left - 1
  if left <= 0 then
    wrk.thread:stop()
  end
end
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("requests %d errors %d (connect %d, read %d, write %d, timeout %d, status %d)\n",
    summary.requests, e.connect + e.read + e.write + e.timeout + e.status,
    e.connect, e.read, e.write, e.timeout, e.status))
end
