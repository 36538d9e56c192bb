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
  for file in "$SOURCE_DIR/$folder"/*.h "$SOURCE_DIR/$folder"/*.cpp; do
    [ -e "$file" ] || continue
    files=$((files + 1))
    while IFS=: read -r line target; do
      case $target in
        ../*/*) to=${target#../}; to=${to%%/*} ;;
        */*) to=${target%%/*} ;;
        *) continue ;; # a file of the same folder
      esac
      if [ -z "${LAYER[$to]+set}" ]; then
        echo "$folder/${file##*/}:$line includes \"$target\": folder $to/ has no layer"
        faults=$((faults + 1))
      elif [ "$to" != "$folder" ] && [ "${LAYER[$to]}" -ge "${LAYER[$folder]}" ]; then
        echo "$folder/${file##*/}:$line includes \"$target\": $to/ is not below $folder/"
        faults=$((faults + 1))
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
  done
done

echo "$files files checked, $faults includes against the layers"
[ "$files" -gt 0 ] && [ "$faults" -eq 0 ]
