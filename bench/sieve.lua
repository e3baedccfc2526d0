-- Sieve of Eratosthenes over 10,000,000 entries, the same algorithm as sieve.s (Lua has no byte
-- arrays: a table of booleans, filled first).
local N = 10000000
local flags = {}
for i = 1, N do flags[i] = false end
local i = 2
while i * i < N do
  if not flags[i] then
    for j = i * i, N - 1, i do flags[j] = true end
  end
  i = i + 1
end
local count = 0
for k = 2, N - 1 do
  if not flags[k] then count = count + 1 end
end
print(count)
