#version 450 core
// Shadow caster: the distance of the fragment from the light, whose view space POSITION is in.
layout(location = 0) in vec3 Position;

layout(location = 0) out float Distance;

void main()
{
    Distance = length(Position);
}
