"""Certificates for the tests' TLS servers, made by openssl in a work folder:
test authorities (NAME.crt, NAME.key) and the certificates they sign."""
import os
import subprocess


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_key(work, name):
    """NAME.key: a new RSA key."""
    openssl("genrsa", "-out", f"{name}.key", "2048", cwd=work)


def make_authority(work, name):
    """NAME.crt: a self-signed authority "Quillo test NAME", on a key of its own."""
    make_key(work, name)
    openssl("req", "-x509", "-new", "-key", f"{name}.key", "-subj", f"/CN=Quillo test {name}", "-days", "30",
            "-out", f"{name}.crt", cwd=work)


def make_leaf(work, name, cn, ca, days="30"):
    """NAME.crt: a server certificate for the name `cn`, signed by the
    authority `ca` of the same folder."""
    make_key(work, name)
    openssl("req", "-new", "-key", f"{name}.key", "-subj", f"/CN={cn}", "-out", f"{name}.csr", cwd=work)
    with open(os.path.join(work, f"{name}.ext"), "w") as f:
        f.write(f"subjectAltName=DNS:{cn}\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.crt", "-CAkey", f"{ca}.key", "-CAcreateserial",
            "-out", f"{name}.crt", "-extfile", f"{name}.ext", "-days", days, cwd=work)


def chain_file(work, name, chain):
    """NAME-chain.pem: the certificate NAME followed by those named in
    `chain`, as a server sends them; returns its path."""
    path = os.path.join(work, f"{name}-chain.pem")
    with open(path, "w") as out:
        for part in (name, *chain):
            with open(os.path.join(work, f"{part}.crt")) as f:
                out.write(f.read())
    return path
