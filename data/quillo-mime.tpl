FILE þ
MIME
ý
