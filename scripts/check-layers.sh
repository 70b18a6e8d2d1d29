#!/usr/bin/env bash
# Fails when a source file includes from a layer above its own, or when Qt reaches outside its
# front end. The layers, lowest first:
#   0 wylib  1 candidates dns  2 speedtest  3 netconfig  4 model  5 qt cli win32
# A file may include its own layer and those below ("folder/File.h" names the folder); a layer
# may not know the ones that build on it, so the core never reaches a front end, and the front
# ends are peers that never include one another. Every Qt source stands in qt/: no other folder
# includes a Qt header or a generated form (ui_*.h), nor holds a form (.ui), so the core builds
# and runs without Qt.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A layer=([wylib]=0 [candidates]=1 [dns]=1 [speedtest]=2 [netconfig]=3 [model]=4
                  [qt]=5 [cli]=5 [win32]=5)
declare -A front_end=([qt]=1 [cli]=1 [win32]=1)
qt_folder=qt

status=0
checked=0
while IFS= read -r -d '' file; do
    folder=${file#src/}
    folder=${folder%%/*}
    own=${layer[$folder]-}
    if [[ -z $own ]]; then
        echo "check-layers: $file: folder '$folder' has no layer (add it to scripts/check-layers.sh)" >&2
        status=1
        continue
    fi
    if [[ $file == *.ui ]]; then
        if [[ $folder != "$qt_folder" ]]; then
            echo "check-layers: $file: a Qt form outside src/$qt_folder/" >&2
            status=1
        fi
        continue
    fi
    checked=$((checked + 1))
    while IFS=: read -r line target; do
        to=${target%%/*}
        [[ $target == */* ]] || continue # same folder or generated headers
        theirs=${layer[$to]-}
        [[ -n $theirs ]] || continue # not a source folder (a system or generated path)
        if ((theirs > own)); then
            echo "check-layers: $file:$line includes $target: $to (layer $theirs) is above $folder (layer $own)" >&2
            status=1
        elif [[ -n ${front_end[$folder]-} && -n ${front_end[$to]-} && $to != "$folder" ]]; then
            echo "check-layers: $file:$line includes $target: front end $folder uses front end $to" >&2
            status=1
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
    if [[ $folder != "$qt_folder" ]]; then
        # Qt's headers are <QWidget>, <QtCore/QObject>, <QtTest>; a form's generated class is ui_*.h.
        while IFS=: read -r line target; do
            echo "check-layers: $file:$line includes $target: Qt belongs in src/$qt_folder/ alone" >&2
            status=1
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*(<Q[A-Za-z]|"([^"]*/)?ui_[^"/]*\.h")' "$file" |
                 sed -E 's/^([0-9]+):[^<"]*([<"][^>"]+[>"]).*/\1:\2/')
    fi
done < <(find src -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.ui' \) -print0)

if ((status == 0)); then
    echo "check-layers: $checked files, no include runs up the layers or across front ends, Qt only in src/$qt_folder/"
fi
exit $status
