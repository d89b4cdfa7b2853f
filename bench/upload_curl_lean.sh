#!/usr/bin/env bash
# The requests of one GraphQL upload, in the program's order, with one curl
# process per request and nothing else: every value is picked out of the
# answers by bash itself, so that what is timed is the requests and not the
# start-up of small tools.
#   upload_curl_lean.sh BASE_URL LOGIN PASSWORD FILE IDNO LENGTH
# LENGTH is the file's size in bytes. Values are assumed ASCII and free of
# characters that need GraphQL or JSON escaping (the benchmark's own are).
set -euo pipefail
base=$1 login=$2 password=$3 file=$4 idno=$5 length=$6
jar=${TMPDIR:-/tmp}/lumidrop-lean-$$.cookies
trap 'rm -f "$jar"' EXIT
name="${EPOCHSECONDS}_${file##*/}"

b64() { # standard base64 of an ASCII text
  local alphabet=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/
  local text=$1 out="" i a b c n
  for ((i = 0; i < ${#text}; i += 3)); do
    printf -v a '%d' "'${text:i:1}"
    b=0 c=0
    ((i + 1 < ${#text})) && printf -v b '%d' "'${text:i+1:1}"
    ((i + 2 < ${#text})) && printf -v c '%d' "'${text:i+2:1}"
    n=$(((a << 16) | (b << 8) | c))
    out+=${alphabet:n>>18&63:1}${alphabet:n>>12&63:1}
    if ((i + 1 < ${#text})); then out+=${alphabet:n>>6&63:1}; else out+="="; fi
    if ((i + 2 < ${#text})); then out+=${alphabet:n&63:1}; else out+="="; fi
  done
  printf '%s' "$out"
}

uri() { # percent-encoding of a query value
  local text=$1 out="" i ch
  for ((i = 0; i < ${#text}; i++)); do
    ch=${text:i:1}
    case $ch in
    [A-Za-z0-9._~-]) out+=$ch ;;
    *) printf -v ch '%%%02X' "'$ch" && out+=$ch ;;
    esac
  done
  printf '%s' "$out"
}

pick() { # the first capture of a regular expression in a text
  [[ $1 =~ $2 ]] && printf '%s' "${BASH_REMATCH[1]}"
}

gql() { # service, document, [token]
  local auth=()
  [ -n "${3:-}" ] && auth=(-H "Authorization: Bearer $3")
  curl -sS -m 300 -A '' -H 'Content-Type: application/json' "${auth[@]}" -H 'Expect:' \
    --data-binary "{\"query\":\"${2//\"/\\\"}\"}" "$base/service.php/$1"
}

gql Auth 'query { __typename }' >/dev/null
reply=$(gql Auth "query { login(username: \"$login\", password: \"$password\") { jwt, refresh, user { id, fname, lname, email } } }")
token=$(pick "$reply" '"jwt":"([^"]*)"')
reply=$(gql Search "query { find(table: \"tq_objects\", criteria: [{ name: \"tq_objects.idno\", operator: EQ, value: \"$idno\" }]) { count, result { id } } }" "$token")
object_id=$(pick "$reply" '"id":([0-9]+)' || true)
if [ -z "$object_id" ]; then
  reply=$(gql Edit "mutation { add(table: \"tq_objects\", idno: \"$idno\", bundles: [{ name: \"preferred_labels\", value: \"$idno\" }]) { id, idno, errors { code, message, bundle } } }" "$token")
  object_id=$(pick "$reply" '"id":([0-9]+)')
fi

web=(-sS -m 300 -A '' -b "$jar" -c "$jar" -H 'Expect:')
xhr=(-X POST -H 'X-Requested-With: XMLHttpRequest' -H 'Content-Type:' -d '')
page=$(curl "${web[@]}" "$base/index.php/system/auth/login")
csrf=$(pick "$page" 'csrfToken" value="([^"]*)"')
curl "${web[@]}" -L -o /dev/null --data-urlencode "username=$login" --data-urlencode "password=$password" \
  --data-urlencode "csrfToken=$csrf" --data-urlencode "_formName=login" --data-urlencode "redirect=" \
  "$base/index.php/system/Auth/DoLogin"
reply=$(curl "${web[@]}" "${xhr[@]}" "$base/index.php/batch/MediaUploader/session?n=1&size=$length")
key=$(pick "$reply" '"key":"([^"]*)"')
head=$(curl "${web[@]}" "${xhr[@]}" -H 'Tus-Resumable: 1.0.0' -H "Upload-Length: $length" \
  -H "Upload-Metadata: filename $(b64 ".$name.part"),sessionKey $(b64 "$key")" -H "x-session-key: $key" \
  -D - -o /dev/null "$base/index.php/batch/MediaUploader/tus")
location=$(pick "$head" $'[Ll]ocation: ([^\r]*)')
[[ $base =~ ^([a-z]+://[^/]+) ]] && origin=${BASH_REMATCH[1]}
curl "${web[@]}" -X PATCH -H 'X-Requested-With: XMLHttpRequest' -H 'Tus-Resumable: 1.0.0' \
  -H 'Upload-Offset: 0' -H 'Content-Type: application/offset+octet-stream' -H "x-session-key: $key" \
  --data-binary "@$file" -o /dev/null "$origin$location"
curl "${web[@]}" "${xhr[@]}" -o /dev/null "$base/index.php/batch/MediaUploader/complete?key=$(uri "$key")"
reply=$(curl "${web[@]}" "${xhr[@]}" "$base/index.php/batch/MediaUploader/recent")
media=$(pick "$reply" "\"$name\":\\{\"filename\":\"([^\"]*)\"" || true)
[ -n "$media" ] || media="~${login//[^A-Za-z0-9-]/_}/$name"

reply=$(gql Edit "mutation { add(table: \"tq_object_representations\", bundles: [{ name: \"preferred_labels\", value: \"$idno\" }, { name: \"media\", value: \"$media\" }], relationships: [{ target: \"tq_objects\", targetId: $object_id }]) { id, idno, errors { code, message, bundle }, warnings { code, message, bundle } } }" "$token")
pick "$reply" '"id":([0-9]+)' >/dev/null
