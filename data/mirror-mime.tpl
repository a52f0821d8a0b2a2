host û
file ü
encode mime
ý
