# every primitive once
box a 2 4 6 z0 0 @ 1 0 0
cyl b 1 10 16 y
cone c 1 0.5 2 ax x rot 0 0 45
sph d 2 20
tor e 5 1
rev f 48 0,0 10,0 10,5
arc g 0 0 0 5 5 0 180 0.5
tube h 0.5 0,0,0 10,0,0 10,10,0
ext2 i 0 2 0,0 4,0 4,3
