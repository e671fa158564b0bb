new a box 4 2 1 @ 0 0 5, 3 0 0
sub a cyl 0.5 2 @ -1 0 5, 1 0 5
box b 1 1 1 @ 0 0 5.5
add a b
int a sph 3 @ 0 0 5
add a a
