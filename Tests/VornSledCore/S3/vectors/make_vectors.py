#!/usr/bin/python3
"""Writes sigv4_vectors.json: request-signing cases whose expected results come from botocore
(Debian's python3-botocore) with a fixed clock, plus the worked examples published in the AWS
S3 documentation, which botocore must reproduce before they are written.

    /usr/bin/python3 Tests/VornSledCore/S3/vectors/make_vectors.py > Tests/VornSledCore/S3/vectors/sigv4_vectors.json
"""
import datetime as _datetime
import hashlib
import json
import sys
from urllib.parse import quote, urlsplit, unquote

import botocore
import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

ACCESS_KEY = "AKIAIOSFODNN7EXAMPLE"
SECRET_KEY = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"


def fixed_clock(when):
    class FixedDateTime(_datetime.datetime):
        @classmethod
        def utcnow(cls):
            return cls(when.year, when.month, when.day, when.hour, when.minute, when.second)

    class Shim:
        datetime = FixedDateTime
        timedelta = _datetime.timedelta
        timezone = _datetime.timezone

    botocore.auth.datetime = Shim


def encode_path(decoded_path):
    return quote(decoded_path, safe="/-_.~")


def encode_query(items):
    return "&".join(
        quote(name, safe="-_.~") + ("" if value is None else "=" + quote(value, safe="-_.~"))
        for name, value in items)


def botocore_url(base, decoded_path, query_items):
    url = base + encode_path(decoded_path)
    if query_items:
        url += "?" + encode_query(query_items)
    return url


class AlwaysAmzDate(botocore.auth.S3SigV4Auth):
    """botocore signs a caller's Date field instead of X-Amz-Date; the signer under test always
    sets and signs X-Amz-Date and signs a Date field like any other, as the published examples do."""

    def _set_necessary_date_headers(self, request):
        if "X-Amz-Date" in request.headers:
            del request.headers["X-Amz-Date"]
        request.headers["X-Amz-Date"] = request.context["timestamp"]


def header_case(name, date, method, base, path, query, headers, body=b"", region="us-east-1",
                url=None, expected=None, source="botocore"):
    fixed_clock(date)
    boto_url = botocore_url(base, path, query)
    # botocore hashes the body itself; the signer under test is given that hash.
    request = AWSRequest(method=method, url=boto_url, headers=dict(headers), data=body)
    payload = hashlib.sha256(body).hexdigest()
    AlwaysAmzDate(Credentials(ACCESS_KEY, SECRET_KEY), "s3", region).add_auth(request)
    authorization = request.headers["Authorization"]
    if expected is not None and expected != authorization:
        sys.exit(f"botocore disagrees with the published example {name}:\n{authorization}\n{expected}")
    return {
        "name": name, "source": source, "region": region, "date": date.strftime("%Y%m%dT%H%M%SZ"),
        "method": method, "url": url or boto_url, "headers": [[n, v] for n, v in headers],
        "payloadSHA256": payload, "authorization": authorization,
    }


def presign_case(name, date, method, base, path, query, expires, region="us-east-1", url=None,
                 expected_url=None, source="botocore"):
    fixed_clock(date)
    boto_url = botocore_url(base, path, query)
    request = AWSRequest(method=method, url=boto_url)
    botocore.auth.S3SigV4QueryAuth(Credentials(ACCESS_KEY, SECRET_KEY), "s3", region,
                                   expires=expires).add_auth(request)
    signed = request.url
    if expected_url is not None and expected_url != signed:
        sys.exit(f"botocore disagrees with the published example {name}:\n{signed}\n{expected_url}")
    items = []
    for piece in urlsplit(signed).query.split("&"):
        key, _, value = piece.partition("=")
        items.append([unquote(key), unquote(value)])
    signature = dict(items)["X-Amz-Signature"]
    return {
        "name": name, "source": source, "region": region, "date": date.strftime("%Y%m%dT%H%M%SZ"),
        "method": method, "url": url or boto_url, "expires": expires,
        "queryItems": sorted(items), "signature": signature,
        "expectedURL": expected_url,
    }


def main():
    docs = _datetime.datetime(2013, 5, 24, 0, 0, 0)
    later = _datetime.datetime(2026, 3, 1, 9, 15, 2)
    bucket = "https://examplebucket.s3.amazonaws.com"
    credential = f"Credential={ACCESS_KEY}/20130524/us-east-1/s3/aws4_request"
    header_cases = [
        # The worked examples of the S3 documentation for header signing.
        header_case("docs GET object with range", docs, "GET", bucket, "/test.txt", [],
                    [("Range", "bytes=0-9")], source="aws-docs",
                    expected=f"AWS4-HMAC-SHA256 {credential}, SignedHeaders=host;range;x-amz-content-sha256;"
                             "x-amz-date, Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"),
        header_case("docs PUT object", docs, "PUT", bucket, "/test$file.text", [],
                    [("Date", "Fri, 24 May 2013 00:00:00 GMT"), ("x-amz-storage-class", "REDUCED_REDUNDANCY")],
                    b"Welcome to Amazon S3.", source="aws-docs",
                    url=bucket + "/test$file.text",
                    expected=f"AWS4-HMAC-SHA256 {credential}, SignedHeaders=date;host;x-amz-content-sha256;"
                             "x-amz-date;x-amz-storage-class, "
                             "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"),
        header_case("docs GET bucket lifecycle", docs, "GET", bucket, "/", [("lifecycle", None)], [],
                    source="aws-docs", url=bucket + "/?lifecycle",
                    expected=f"AWS4-HMAC-SHA256 {credential}, SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                             "Signature=fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"),
        header_case("docs list objects", docs, "GET", bucket, "/", [("max-keys", "2"), ("prefix", "J")], [],
                    source="aws-docs",
                    expected=f"AWS4-HMAC-SHA256 {credential}, SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                             "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"),
        # Awkward cases, signed by botocore. `url` is what a caller may hand the signer when it
        # differs from botocore's already-canonical form.
        header_case("key with spaces, path style, port", later, "GET", "http://127.0.0.1:9000",
                    "/testbucket/my folder/file name.txt", [], [], region="eu-central-1"),
        header_case("UTF-8 key", later, "PUT", "https://s3.eu-west-3.amazonaws.com",
                    "/kova/Özel/çalışma ğ – ü.txt", [],
                    [("Content-Type", "text/plain; charset=utf-8"), ("Content-Length", "5")],
                    b"hello", region="eu-west-3"),
        header_case("plus tilde star percent", later, "GET", "http://localhost:9000",
                    "/testbucket/a+b~c*d%e (1).txt", [], [],
                    url="http://localhost:9000/testbucket/a+b%7Ec*d%25e%20(1).txt"),
        header_case("empty query values", later, "GET", "https://bucket.example.com", "/",
                    [("list-type", "2"), ("prefix", ""), ("delimiter", "/"), ("continuation-token", "a+b/c=")],
                    [], 
                    url="https://bucket.example.com/?list-type=2&prefix&delimiter=%2F&continuation-token=a%2Bb%2Fc%3D"),
        header_case("uploads marker and explicit default port", later, "POST", "https://bucket.example.com",
                    "/big file.iso", [("uploads", None)], [("Content-Type", "application/octet-stream")],
                    url="https://bucket.example.com:443/big%20file.iso?uploads"),
        header_case("folder marker with trailing slash", later, "PUT", "http://127.0.0.1:80",
                    "/testbucket/new folder/", [], [("Content-Length", "0")], 
                    url="http://127.0.0.1:80/testbucket/new%20folder/"),
        header_case("double slash and folded header", later, "HEAD", "http://127.0.0.1:9000",
                    "/testbucket/a//b", [],
                    [("X-Amz-Meta-Note", "  two   words  "), ("X-AMZ-META-SHA256", "abc")]),
        # Keys made by other tools may end in empty segments; each one is part of the key.
        header_case("key ending in two slashes", later, "GET", "http://127.0.0.1:9000",
                    "/testbucket/photos//", [], []),
        header_case("folder marker of a key ending in a slash", later, "PUT", "https://bucket.example.com",
                    "/a///", [], [("Content-Length", "0")]),
        header_case("copy with metadata", later, "PUT", "http://[::1]:9000", "/testbucket/to.txt", [],
                    [("x-amz-copy-source", "/testbucket/from%20here.txt"),
                     ("x-amz-metadata-directive", "REPLACE"), ("x-amz-meta-sha256", "00ff")]),
    ]
    presign_cases = [
        presign_case("docs presigned GET", docs, "GET", bucket, "/test.txt", [], 86400, source="aws-docs",
                     expected_url=bucket + "/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
                     "AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z"
                     "&X-Amz-Expires=86400&X-Amz-SignedHeaders=host&X-Amz-Signature="
                     "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"),
        presign_case("presign UTF-8 key with spaces on a port", later, "GET", "http://127.0.0.1:9000",
                     "/testbucket/Özel klasör/rapor 1+1.pdf", [], 3600, region="eu-central-1"),
        presign_case("presign keeps response overrides", later, "GET", "https://bucket.example.com",
                     "/a b.txt", [("response-content-disposition", 'attachment; filename="a b.txt"')], 604800),
        presign_case("presign key ending in two slashes", later, "GET", "https://bucket.example.com",
                     "/photos//", [], 3600),
        presign_case("presign PUT one second", later, "PUT", "https://bucket.example.com:8443", "/up~load*.bin",
                     [], 1),
    ]
    json.dump({"accessKeyID": ACCESS_KEY, "secretAccessKey": SECRET_KEY, "botocore": botocore.__version__,
               "header": header_cases, "presign": presign_cases}, sys.stdout, indent=1, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
