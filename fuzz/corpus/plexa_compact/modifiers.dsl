units mm
box a 2 2 2
ckpt c
bev a vertical 0.2 3
ins a top 0.1 0.1
ext a top 1
rb c
shl a 0.2 closed
subdiv a 2
mov a 1/2 2*3 4
rot a 0 0 90
scl a 1 2 1
z0 a 0
mir a x
undo
del a
