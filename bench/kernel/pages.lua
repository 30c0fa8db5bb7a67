-- wrk script for the kernel benchmark: one page kind per run, spread over
-- every domain of the generated group by the Host header.
--   KIND=home|list|deeplist|article  DOMAINS, CATEGORIES, ARTICLES as generated
--   DEEP     the article count of keyword 1 of domain 1, the large category
--            (generate --deep): deeplist asks for any of its pages, most of
--            them deep
--   SAMPLE   article ids are drawn from 1..SAMPLE (default ARTICLES): a
--            working set that fits the page cache, and the files nginx has
--   GZIP=1   ask for gzip, as browsers and crawlers do
--   SWEEP=1  the domains (home), categories (list) or sample's articles
--            (article) in turn instead of at random: the warm-up that has
--            each served once before a run
-- Article i belongs to domain (i mod DOMAINS)+1 and is asked for under that
-- domain's host, as crawlers following the site's own links do.
local kind = os.getenv("KIND") or "home"
local domains = tonumber(os.getenv("DOMAINS") or "200")
local categories = tonumber(os.getenv("CATEGORIES") or "10")
local articles = tonumber(os.getenv("ARTICLES") or "200000")
local sample = tonumber(os.getenv("SAMPLE") or tostring(articles))
local gzip = os.getenv("GZIP") == "1"
local sweep = os.getenv("SWEEP") == "1"
local deep_pages = math.max(1, math.ceil(tonumber(os.getenv("DEEP") or "0") / 30))

local next_id = 0
function setup(thread)
  next_id = next_id + 1
  thread:set("seed", next_id)
end

local turn = 0
local stride = 1
function init(args)
  math.randomseed(os.time() * 1000 + (seed or 0))
  -- Each thread sweeps its own share of the domains.
  turn = (seed or 1) - 1
  stride = 2 -- wrk -t2
end

request = function()
  local d = math.random(domains)
  local k = math.random(categories)
  if sweep and kind ~= "article" then
    -- home: every domain in turn; list: every category in turn, on page 2
    -- (which reads what pages 1 and 2 need: the count and the first anchor)
    local n = turn
    if kind == "list" then
      k = n % categories + 1
      n = math.floor(n / categories)
    end
    d = n % domains + 1
    turn = turn + stride
  end
  local path
  if kind == "home" then
    path = "/"
  elseif kind == "list" then
    local w = (d - 1) * categories + k
    path = "/list?w=" .. w .. "&d=" .. d
    if sweep or math.random(4) == 1 then path = path .. "&page=2" end
  elseif kind == "deeplist" then
    d = 1
    path = "/list?w=1&d=1&page=" .. math.random(deep_pages)
  else
    local id = math.random(sample)
    if sweep then
      -- article: every id of the sample in turn
      id = turn % sample + 1
      turn = turn + stride
    end
    d = id % domains + 1
    path = "/news?id=" .. id
  end
  local headers = { Host = "b" .. d .. ".bench" }
  if gzip then headers["Accept-Encoding"] = "gzip" end
  return wrk.format("GET", path, headers)
end
