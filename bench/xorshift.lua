-- 100 million steps of the 32-bit xorshift generator (13, 17, 5), as xorshift.s.
local x = 2463534242
for i = 1, 100000000 do
  x = x ~ ((x << 13) & 0xFFFFFFFF)
  x = x ~ (x >> 17)
  x = x ~ ((x << 5) & 0xFFFFFFFF)
end
print(x)
