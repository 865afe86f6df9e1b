# Image Generator: makes a picture from a text with an image model served by Ollama.
# Expects: prompt (text); model (text: an image generation model installed in Ollama);
#          output_path (text, default "generated.png"); ollama_url (default "http://localhost:11434").
# Publishes: path (the image file written), bytes.
# Needs the Ollama server and an image model: fails with a message when either is missing.
import base64, os, urllib.error, urllib.request

prompt = _node_inputs.get("prompt", "")
model = _node_inputs.get("model", "")
output_path = _node_inputs.get("output_path", "generated.png")
ollama_url = str(_node_inputs.get("ollama_url", "http://localhost:11434")).rstrip("/")

if not isinstance(prompt, str) or not prompt.strip():
    sys.exit("Image Generator: describe the picture in 'prompt'.")
if not model:
    sys.exit("Image Generator: no model given; set 'model' to an image generation model installed in Ollama.")
folder = os.path.dirname(os.path.abspath(output_path))
if not os.path.isdir(folder):
    sys.exit(f"Image Generator: the folder '{folder}' does not exist.")
request = urllib.request.Request(ollama_url + "/api/generate",
                                 data=json.dumps({"model": model, "prompt": prompt, "stream": False}).encode("utf-8"),
                                 headers={"Content-Type": "application/json"}, method="POST")
try:
    with urllib.request.urlopen(request, timeout=25) as answer:
        reply = json.loads(answer.read().decode("utf-8"))
except urllib.error.HTTPError as e:
    if e.code == 404:
        sys.exit(f"Image Generator: the model '{model}' is not installed; download it in the Models tab.")
    sys.exit(f"Image Generator: Ollama answered {e.code}: {e.read().decode('utf-8', errors='replace')}")
except (urllib.error.URLError, OSError) as e:
    sys.exit(f"Image Generator: the Ollama server at {ollama_url} does not answer ({getattr(e, 'reason', e)}); is it running?")
except ValueError:
    sys.exit("Image Generator: Ollama's answer is not JSON.")
encoded = reply.get("image") or (reply.get("images") or [None])[0]
if not encoded:
    sys.exit(f"Image Generator: the model '{model}' gave no image; is it an image generation model?")
picture = base64.b64decode(encoded)
with open(output_path, "wb") as f:
    f.write(picture)
outputs = {"path": os.path.abspath(output_path), "bytes": len(picture)}
