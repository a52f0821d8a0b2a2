host û
file ü
encode uu
ý
