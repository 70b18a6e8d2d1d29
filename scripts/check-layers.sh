#!/usr/bin/env bash
# Fails when a source file includes from a layer above its own. The layers, lowest first:
#   0 wylib  1 candidates dns  2 speedtest  3 netconfig  4 model  5 app dialogs cli win32
# A file may include its own layer and those below ("folder/File.h" names the folder); a layer
# may not know the ones that build on it, so the core never reaches a front end.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A layer=([wylib]=0 [candidates]=1 [dns]=1 [speedtest]=2 [netconfig]=3 [model]=4
                  [app]=5 [dialogs]=5 [cli]=5 [win32]=5)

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
    checked=$((checked + 1))
    while IFS=: read -r line target; do
        to=${target%%/*}
        [[ $target == */* ]] || continue # same folder or generated headers
        theirs=${layer[$to]-}
        [[ -n $theirs ]] || continue # not a source folder (a system or generated path)
        if ((theirs > own)); then
            echo "check-layers: $file:$line includes $target: $to (layer $theirs) is above $folder (layer $own)" >&2
            status=1
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/')
done < <(find src -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

if ((status == 0)); then
    echo "check-layers: $checked files, no include runs up the layers"
fi
exit $status
