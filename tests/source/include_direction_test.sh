# Every include between the source folders points down the layers:
#   platform <- boundary <- framework, params, wavpack <- codecs <- plugin
# A file may include files of its own folder and of folders on lower layers;
# an include of a folder on its own layer or above, or of a folder missing
# from the list, is reported with the file and line.
#   usage: bash include_direction_test.sh [SOURCE_DIR]
set -u -o pipefail

SOURCE_DIR=${1:-${QUENVAR_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)}}
FOLDERS=(platform boundary framework params wavpack codecs plugin)
declare -A LAYER=([platform]=0 [boundary]=1 [framework]=2 [params]=2 [wavpack]=2 [codecs]=3 [plugin]=4)

faults=0
files=0
for folder in "${FOLDERS[@]}"; do
  [ -d "$SOURCE_DIR/$folder" ] || { echo "missing source folder $folder/"; faults=$((faults + 1)); continue; }
  # The layers are the top folders; a folder inside one (codecs/containers/)
  # belongs to its layer.
  while IFS= read -r -d '' file; do
    files=$((files + 1))
    rel=${file#"$SOURCE_DIR"/}
    dir=${rel%/*}
    while IFS=: read -r line target; do
      case $target in
        */*) ;;
        *) continue ;; # a file of the same folder
      esac
      resolved=$(realpath -m --relative-to="$SOURCE_DIR" "$SOURCE_DIR/$dir/$target")
      to=${resolved%%/*}
      if [ -z "${LAYER[$to]+set}" ]; then
        echo "$rel:$line includes \"$target\": folder $to/ has no layer"
        faults=$((faults + 1))
      elif [ "$to" != "$folder" ] && [ "${LAYER[$to]}" -ge "${LAYER[$folder]}" ]; then
        echo "$rel:$line includes \"$target\": $to/ is not below $folder/"
        faults=$((faults + 1))
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
  done < <(find "$SOURCE_DIR/$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

echo "$files files checked, $faults includes against the layers"
[ "$files" -gt 0 ] && [ "$faults" -eq 0 ]
