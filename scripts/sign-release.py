#!/usr/bin/env python3
"""Signs an OrvoClean release bundle, or prints the public half of a signing key.

usage: sign-release.py --key KEY.pem BUNDLE
       sign-release.py --public-key KEY.pem

The first form writes BUNDLE/Contents/_CodeSignature/:
  Manifest.json  every other entry of the bundle (links never followed): its path
                 relative to the bundle, its type, the permission bits of files and
                 folders, the SHA-256 of each file, the target of each link;
  Signature      the Ed25519 signature over the exact bytes of Manifest.json;
  PublicKey      the key's 32-byte public half.
Sign last: any change to the bundle afterwards makes it fail verification.

The second form prints the public half as 64 hexadecimal digits, the form in which
Sources/OrvoCore/System/ReleaseKeys.cpp lists the keys the application trusts.

Make a key once with `openssl genpkey -algorithm ed25519 -out KEY.pem` and keep it
out of the repository. Needs python3 and the openssl command.
"""
import hashlib, json, os, stat, subprocess, sys, tempfile

SIGNATURE_FOLDER = os.path.join('Contents', '_CodeSignature')
SIGNATURE_FILES = ('Manifest.json', 'Signature', 'PublicKey')
# DER of an Ed25519 SubjectPublicKeyInfo: this prefix, then the 32 key bytes.
ED25519_PUBLIC_PREFIX = bytes.fromhex('302a300506032b6570032100')


def fail(message):
    sys.exit(f'sign-release: {message}')


def public_key(key_file):
    der = subprocess.run(['openssl', 'pkey', '-in', key_file, '-pubout', '-outform', 'DER'],
                         capture_output=True, check=False)
    if der.returncode != 0:
        fail(f'{key_file} could not be read: {der.stderr.decode(errors="replace").strip()}')
    if len(der.stdout) != 44 or not der.stdout.startswith(ED25519_PUBLIC_PREFIX):
        fail(f'{key_file} is not an Ed25519 key')
    return der.stdout[12:]


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        while block := f.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


def describe(bundle):
    """The manifest's entries, in path order."""
    entries = []

    def walk(folder, prefix):
        with os.scandir(folder) as listing:
            names = sorted(os.fsencode(e.name) for e in listing)
        for raw in names:
            try:
                name = raw.decode('utf-8')
            except UnicodeDecodeError:
                fail(f'{os.path.join(folder, os.fsdecode(raw))!r}: file names must be UTF-8')
            relative = f'{prefix}/{name}' if prefix else name
            full = os.path.join(folder, name)
            st = os.lstat(full)
            if relative == SIGNATURE_FOLDER:
                continue
            if stat.S_ISDIR(st.st_mode):
                entries.append({'path': relative, 'type': 'folder', 'mode': f'{stat.S_IMODE(st.st_mode):04o}'})
                walk(full, relative)
            elif stat.S_ISLNK(st.st_mode):
                entries.append({'path': relative, 'type': 'link', 'target': os.readlink(full)})
            elif stat.S_ISREG(st.st_mode):
                entries.append({'path': relative, 'type': 'file', 'mode': f'{stat.S_IMODE(st.st_mode):04o}',
                                'sha256': sha256_of(full)})
            else:
                fail(f'{full}: only files, folders and links can be signed')

    walk(bundle, '')
    entries.sort(key=lambda e: e['path'].encode('utf-8'))
    return entries


def sign(key_file, bundle):
    if not os.path.isdir(os.path.join(bundle, 'Contents')):
        fail(f'{bundle} has no Contents folder')
    key = public_key(key_file)
    folder = os.path.join(bundle, SIGNATURE_FOLDER)
    if os.path.islink(folder):
        fail(f'{folder} is a link')
    os.makedirs(folder, mode=0o755, exist_ok=True)
    strays = sorted(set(os.listdir(folder)) - set(SIGNATURE_FILES))
    if strays:
        fail(f'{folder} holds files that are not part of a signature: {", ".join(strays)}')

    manifest = json.dumps({'format': 1, 'files': describe(bundle)}, ensure_ascii=False, indent=1) + '\n'
    manifest_path = os.path.join(folder, 'Manifest.json')
    with open(manifest_path, 'wb') as f:
        f.write(manifest.encode('utf-8'))
    with tempfile.TemporaryDirectory() as scratch:
        signature_path = os.path.join(scratch, 'Signature')
        signed = subprocess.run(['openssl', 'pkeyutl', '-sign', '-inkey', key_file, '-rawin',
                                 '-in', manifest_path, '-out', signature_path], capture_output=True, check=False)
        if signed.returncode != 0:
            fail(f'signing failed: {signed.stderr.decode(errors="replace").strip()}')
        with open(signature_path, 'rb') as f:
            signature = f.read()
    if len(signature) != 64:
        fail('openssl made no Ed25519 signature')
    with open(os.path.join(folder, 'Signature'), 'wb') as f:
        f.write(signature)
    with open(os.path.join(folder, 'PublicKey'), 'wb') as f:
        f.write(key)
    for name in SIGNATURE_FILES:
        os.chmod(os.path.join(folder, name), 0o644)
    print(f'signed {bundle} ({len(json.loads(manifest)["files"])} entries) by {hashlib.sha256(key).hexdigest()}')


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == '--public-key':
        print(public_key(args[1]).hex())
    elif len(args) == 3 and args[0] == '--key':
        sign(args[1], args[2])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
