# Photo-like test pictures for the import benches; sourced, with $work set to a
# scratch folder.

# One 6000 x 4000 picture as a float VIPS file: colour noise (seeds SEED, SEED+1,
# SEED+2), softened, over a horizontal gradient, with 500-pixel blocks raised by
# 60 (hard edges).
picture() {  # SEED out.v
  local w=6000 h=4000
  for b in 0 1 2; do
    vips gaussnoise "$work/n$b.v" $w $h --sigma 45 --mean 85 --seed $(($1 + b))
    vips gaussblur "$work/n$b.v" "$work/s$b.v" 1.8
  done
  vips bandjoin "$work/s0.v $work/s1.v $work/s2.v" "$work/rgb.v"
  vips xyz "$work/xy.v" $w $h
  vips extract_band "$work/xy.v" "$work/x.v" 0
  vips linear "$work/x.v" "$work/grad.v" 0.01 0
  vips linear "$work/xy.v" "$work/q.v" "0.002 0.002" "0 0"
  vips round "$work/q.v" "$work/f.v" floor
  vips bandmean "$work/f.v" "$work/m.v"
  vips remainder_const "$work/m.v" "$work/r.v" 1
  vips linear "$work/r.v" "$work/edges.v" 120 0
  vips add "$work/rgb.v" "$work/grad.v" "$work/g.v"
  vips add "$work/g.v" "$work/edges.v" "$2"
  rm -f "$work"/{n,s}?.v "$work"/{rgb,xy,x,grad,q,f,m,r,edges,g}.v
}

eight_bit() {  # in.v out.v
  vips cast "$1" "$work/u8.v" uchar
  vips copy "$work/u8.v" "$2" --interpretation srgb
  rm -f "$work/u8.v"
}

sixteen_bit() {  # in.v out.v
  vips linear "$1" "$work/m16.v" 257 0
  vips cast "$work/m16.v" "$work/u16.v" ushort
  vips copy "$work/u16.v" "$2" --interpretation rgb16
  rm -f "$work/m16.v" "$work/u16.v"
}
