#!/usr/bin/env bash
# Ceph's RADOS Gateway of the test services, asked with botocore alone (no code of ours): it
# answers on loopback with the test user's keys, and it judges write conditions as the provider's
# fallback expects. A quoted entity tag in If-Match gets 412 and the bare tag is honoured, a wrong
# tag gets 412, and If-None-Match: * refuses only where an object is. Should a later Ceph read the
# standard form, the gateway's runs of the conditional-write tests no longer meet the quirk, and
# this says so.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../Support/service-env.sh"
require_service rgw
endpoint="$(value RGW_ENDPOINT)"
[[ "$endpoint" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || { echo "FAIL: the gateway is not on loopback: $endpoint" >&2; exit 1; }

env -u AWS_CA_BUNDLE -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY python3 - "$endpoint" \
    "$(value RGW_ACCESS_KEY)" "$(value RGW_SECRET_KEY)" "$(value RGW_BUCKET)" "$(value RGW_REGION)" <<'PY'
import sys, uuid
import botocore.session
from botocore.config import Config
from botocore.exceptions import ClientError

endpoint, access, secret, bucket, region = sys.argv[1:6]
client = botocore.session.get_session().create_client(
    "s3", endpoint_url=endpoint, region_name=region, aws_access_key_id=access, aws_secret_access_key=secret,
    config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1}))
folder = "rgw-service-" + uuid.uuid4().hex

def status(**headers):
    key = headers.pop("key", folder + "/f.txt")
    request = {"Bucket": bucket, "Key": key, "Body": b"new bytes"}
    request.update(headers)
    try:
        client.put_object(**request)
        return 200
    except ClientError as error:
        return error.response["ResponseMetadata"]["HTTPStatusCode"]

tag = client.put_object(Bucket=bucket, Key=folder + "/f.txt", Body=b"old bytes")["ETag"]
assert tag.startswith('"') and tag.endswith('"'), tag
bare = tag.strip('"')
cases = [
    ("the listed tag, quoted", {"IfMatch": tag}, 412),
    ("a wrong tag, bare", {"IfMatch": "0" * 32}, 412),
    ("If-None-Match: * over an object", {"IfNoneMatch": "*"}, 412),
    ("If-None-Match: * where none is", {"IfNoneMatch": "*", "key": folder + "/new.txt"}, 200),
    ("the listed tag, bare", {"IfMatch": bare}, 200),
]
failed = False
for name, headers, expected in cases:
    got = status(**headers)
    if got != expected:
        print(f"FAIL: {name}: {got}, expected {expected}", file=sys.stderr)
        failed = True
listed = client.list_objects_v2(Bucket=bucket, Prefix=folder + "/")
assert sorted(item["Key"] for item in listed.get("Contents", [])) == [folder + "/f.txt", folder + "/new.txt"], listed
for key in ("f.txt", "new.txt"):
    client.delete_object(Bucket=bucket, Key=folder + "/" + key)
sys.exit(1 if failed else 0)
PY
