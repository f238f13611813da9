-- wrk script: each thread stops after its share of the requests (QUOREL_LOAD_REQUESTS / threads,
-- given as the first script argument), then the totals are printed for the test to read.
-- With a second argument, a file is made there when the share is done, so that the caller can
-- end wrk at once instead of waiting out its duration.
local left, marker
function init(args)
  left = tonumber(args[1])
  marker = args[2]
end
function response(status, headers, body)
  left = left - 1
  if left == 0 then
    if marker then
      local f = io.open(marker, "w")
      if f then f:close() end
    end
    wrk.thread:stop()
  end
end
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("requests %d errors %d (connect %d, read %d, write %d, timeout %d, status %d)\n",
    summary.requests, e.connect + e.read + e.write + e.timeout + e.status,
    e.connect, e.read, e.write, e.timeout, e.status))
end
