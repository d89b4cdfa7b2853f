#!/usr/bin/env bash
# The requests of one GraphQL upload, in the program's order, made with the
# curl command-line tool: the baseline that bench/upload_bench.sh compares
# the program with.
#   curl_baseline.sh BASE_URL LOGIN PASSWORD FILE IDNO
# Needs curl and jq. Values are assumed free of characters that need GraphQL
# escaping (the benchmark's own are).
set -euo pipefail
base=$1 login=$2 password=$3 file=$4 idno=$5
jar=$(mktemp)
trap 'rm -f "$jar"' EXIT
length=$(stat -c %s "$file")
name="$(date +%s)_$(basename "$file" | tr -c 'A-Za-z0-9._\n-' '_')"

gql() { # service, document, [token]
  local auth=()
  [ -n "${3:-}" ] && auth=(-H "Authorization: Bearer $3")
  curl -sS -m 300 -X POST -H 'Content-Type: application/json' "${auth[@]}" \
    --data-binary "$(jq -cn --arg q "$2" '{query: $q}')" "$base/service.php/$1"
}

gql Auth 'query { __typename }' | jq -e 'has("data")' >/dev/null
token=$(gql Auth "query { login(username: \"$login\", password: \"$password\") { jwt, refresh, user { id, fname, lname, email } } }" | jq -r .data.login.jwt)
object_id=$(gql Search "query { find(table: \"tq_objects\", criteria: [{ name: \"tq_objects.idno\", operator: EQ, value: \"$idno\" }]) { count, result { id } } }" "$token" | jq -r '.data.find.result[0].id // empty')
if [ -z "$object_id" ]; then
  object_id=$(gql Edit "mutation { add(table: \"tq_objects\", idno: \"$idno\", bundles: [{ name: \"preferred_labels\", value: \"$idno\" }]) { id, idno, errors { code, message, bundle } } }" "$token" | jq -r .data.add.id)
fi

web=(-sS -m 300 -b "$jar" -c "$jar")
xhr=(-H 'X-Requested-With: XMLHttpRequest')
csrf=$(curl "${web[@]}" "$base/index.php/system/auth/login" | sed -n 's/.*csrfToken" value="\([^"]*\)".*/\1/p')
curl "${web[@]}" -L -o /dev/null --data-urlencode "username=$login" --data-urlencode "password=$password" \
  --data-urlencode "csrfToken=$csrf" --data-urlencode "_formName=login" --data-urlencode "redirect=" \
  "$base/index.php/system/Auth/DoLogin"
key=$(curl "${web[@]}" -X POST "${xhr[@]}" "$base/index.php/batch/MediaUploader/session?n=1&size=$length" | jq -r .key)
metadata="filename $(printf '.%s.part' "$name" | base64 -w0),sessionKey $(printf '%s' "$key" | base64 -w0)"
location=$(curl "${web[@]}" -X POST "${xhr[@]}" -H 'Tus-Resumable: 1.0.0' -H "Upload-Length: $length" \
  -H "Upload-Metadata: $metadata" -H "x-session-key: $key" -D - -o /dev/null \
  "$base/index.php/batch/MediaUploader/tus" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
origin=$(printf '%s' "$base" | sed -E 's#^([a-z]+://[^/]+).*#\1#')
curl "${web[@]}" -X PATCH "${xhr[@]}" -H 'Tus-Resumable: 1.0.0' -H 'Upload-Offset: 0' \
  -H 'Content-Type: application/offset+octet-stream' -H "x-session-key: $key" -H 'Expect:' \
  --data-binary "@$file" -o /dev/null "$origin$location"
encoded_key=$(jq -rn --arg k "$key" '$k|@uri')
curl "${web[@]}" -X POST "${xhr[@]}" -o /dev/null "$base/index.php/batch/MediaUploader/complete?key=$encoded_key"
media=$(curl "${web[@]}" -X POST "${xhr[@]}" "$base/index.php/batch/MediaUploader/recent" |
  jq -r --arg k "$key" --arg n "$name" '[.recent[] | select(.session_key == $k)][0].files[$n].filename // empty')
[ -n "$media" ] || media="~$(printf '%s' "$login" | tr -c 'A-Za-z0-9\n-' '_')/$name"

gql Edit "mutation { add(table: \"tq_object_representations\", bundles: [{ name: \"preferred_labels\", value: \"$idno\" }, { name: \"media\", value: \"$media\" }], relationships: [{ target: \"tq_objects\", targetId: $object_id }]) { id, idno, errors { code, message, bundle }, warnings { code, message, bundle } } }" "$token" |
  jq -e '.data.add.id' >/dev/null
