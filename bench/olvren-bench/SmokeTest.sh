#!/bin/sh
# Runs every subcommand once on a tiny scene and checks the exit codes and result lines.
#     SmokeTest.sh TOOL WORKDIR
tool=$1
dir=$2
mkdir -p "$dir" && cd "$dir" || exit 1
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

# Runs the tool, expects exit code 0 and a last output line matching the pattern.
expect_line() {
    pattern=$1
    shift
    if ! "$tool" "$@" > out.txt 2> err.txt; then
        fail "$* exited with $?: $(cat err.txt)"
        return
    fi
    last=$(tail -n 1 out.txt)
    echo "$last" | grep -Eq "$pattern" || fail "$*: last line \"$last\" does not match \"$pattern\""
}

# Expects a non-zero exit code and a message on the error stream.
expect_error() {
    if "$tool" "$@" > out.txt 2> err.txt; then
        fail "$* succeeded"
    elif [ ! -s err.txt ]; then
        fail "$* gave no message"
    fi
}

# A square of side 2 in the plane z = 0, facing -z.
cat > square.obj <<'OBJ'
v -1 -1 0
v 1 -1 0
v 1 1 0
v -1 1 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 -1
f 1/1/1 2/2/1 3/3/1
f 1/1/1 3/3/1 4/4/1
OBJ

# Little-endian float32 records ox oy oz dx dy dz: a hit at t = 1 with a direction of length 2, a hit at
# t = 1 off centre, and a miss beside the square.
printf '\000\000\000\000\000\000\000\000\000\000\000\300\000\000\000\000\000\000\000\000\000\000\000\100' > rays.bin
printf '\000\000\000\077\000\000\000\077\000\000\200\277\000\000\000\000\000\000\000\000\000\000\200\077' >> rays.bin
printf '\000\000\240\100\000\000\240\100\000\000\200\277\000\000\000\000\000\000\000\000\000\000\200\077' >> rays.bin
head -c 30 rays.bin > torn.bin

number='[0-9]+(\.[0-9]+)?'

expect_line "^import: $number ms, objects [0-9]+, meshes 1, triangles 2, vertices 4, materials 1, lights 0, cameras 0, warnings 0, peak [0-9]+ MB\$" \
    import square.obj
expect_line "^rays: 3, hits: 2, tsum: 2, $number s, $number Mrays/s, peak [0-9]+ MB\$" rays square.obj rays.bin --threads 2
# One float per ray in file order: 1, 1 and a NaN for the miss.
expect_line "^rays: 3, hits: 2, tsum: 2, " rays square.obj rays.bin --distances distances.bin --repeat 2
[ "$(od -An -tx1 distances.bin | tr -d ' \n')" = "0000803f0000803f0000c07f" ] || fail "the distances file is not 1, 1, NaN"
expect_line "^expr: 1000 evals, $number s, $number Mevals/s, sum 499\.5\$" expr 'x+y' --n 1000
expect_line "^expr: 2000 evals, $number s, $number Mevals/s, sum 1249\.75\$" expr 'z*x+y*1000' --n 2000

render_line="^render: 16 x 12, 2 spp, $number s, $number Msamples/s\$"
expect_line "$render_line" render square.obj --out first.png --size 16 12 --spp 2 --depth 3 --seed 7 --threads 2
expect_line "$render_line" render square.obj --out second.png --size 16 12 --spp 2 --depth 3 --seed 7 --threads 1
cmp -s first.png second.png || fail "two renders with one seed differ"
expect_line "$render_line" render square.obj --out box.png --size 16 12 --spp 2 --filter box --no-adaptive
for renderer in path bidirectional photon ao debug; do
    expect_line "$render_line" render square.obj --out "$renderer.png" --renderer "$renderer" --size 16 12 --spp 2 \
        --eye 1 2 -3 --target 0 0 0 --up 0 1 0 --fov 50 --sky first.png --no-adaptive
    [ -s "$renderer.png" ] || fail "$renderer wrote no image"
done

preview_line="^preview: 32 x 24, 2 frames, $number ms/frame, device .+\$"
expect_line "$preview_line" preview square.obj --size 32 24 --frames 2
expect_line "$preview_line" preview square.obj --size 32 24 --frames 2 --effects none
expect_line "$preview_line" preview square.obj --size 32 24 --frames 2 --move --effects HDR,FXAA
expect_line "$preview_line" preview square.obj --size 32 24 --frames 2 --no-reuse
expect_line "$preview_line" preview square.obj --size 32 24 --frames 2 --result 20 10
expect_line "$preview_line" preview square.obj --size 32 24 --frames 2 --result 20 10 --fill 3

# Five meshes without normals: the model library warns about each of them alike, and each warning is printed once
# with a count of its repeats, while the result line still counts every one.
{
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1"><library_geometries>'
    for i in 0 1 2 3 4; do
        echo "<geometry id=\"g$i\"><mesh><source id=\"p$i\"><float_array id=\"a$i\" count=\"9\">0 0 $i 1 0 $i 0 1 $i</float_array>"
        echo "<technique_common><accessor source=\"#a$i\" count=\"3\" stride=\"3\"><param name=\"X\" type=\"float\"/>"
        echo "<param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
        echo "<vertices id=\"v$i\"><input semantic=\"POSITION\" source=\"#p$i\"/></vertices>"
        echo "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v$i\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>"
    done
    echo '</library_geometries><library_visual_scenes><visual_scene id="s">'
    for i in 0 1 2 3 4; do echo "<node id=\"n$i\"><instance_geometry url=\"#g$i\"/></node>"; done
    echo '</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>'
} > five.dae
expect_line "meshes 5, .* warnings 10, " import five.dae
repeated=$(sort err.txt | uniq -d)
[ -z "$repeated" ] || fail "import five.dae repeats warnings: $repeated"
grep -q '^(5 times) ' err.txt || fail "import five.dae does not count the repeats: $(cat err.txt)"

expect_error import missing.obj
echo text > notes.unknownformat
expect_error import notes.unknownformat
expect_error expr 'x+'
expect_error expr 'x*t'
expect_error rays square.obj torn.bin
expect_error rays square.obj rays.bin --repeat 0
expect_error render square.obj --out bad.png --spp 0
expect_error render square.obj --out bad.png --renderer nonesuch
expect_error render square.obj --out bad.png --filter nonesuch
expect_error rays square.obj rays.bin --distances /nonexistent-folder/distances.bin
expect_error render square.obj --out bad.png --eye 0 0 0 --target 0 0 0
expect_error render square.obj
expect_error preview missing.obj
expect_error preview square.obj --effects some
expect_error preview square.obj --sky missing.exr
expect_error frobnicate

exit $failed
