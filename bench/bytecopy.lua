-- 64 MiB of byte copies, as bytecopy.s. Lua has no byte arrays and a 64 Mi-entry table takes
-- 1 GiB, so this copies a 1 MiB table of bytes 64 times: the same 64 Mi element copies.
local N = 1 << 20
local src, dst = {}, {}
for i = 1, N do src[i] = 0; dst[i] = 0 end
src[N] = 7
for pass = 1, 64 do
  for i = 1, N do dst[i] = src[i] end
end
print(dst[N])
